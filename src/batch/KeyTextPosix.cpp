/*
 * Converts text between encodings with iconv and asks the C library for the locale's encoding;
 * Converter closes the descriptor whichever return convertText takes.
 */
#include "batch/KeyText.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>

namespace tallyfix::batch {

namespace {

// An iconv conversion descriptor, closed on every way out.
class Converter {
public:
    Converter(const std::string& from, const std::string& to) : m_handle(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_handle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return m_handle; }

private:
    iconv_t m_handle;
};

} // namespace

std::string localeCharSet()
{
    const std::string codeset = nl_langinfo(CODESET);
    // The second name is plain ASCII, which the C locale reports; ASCII is a subset of UTF-8.
    if (codeset.empty() || codeset == "ANSI_X3.4-1968")
        return "UTF-8";
    return codeset;
}

// iconv converts a whole text or fails at an invalid sequence (EILSEQ,
// EINVAL); without //TRANSLIT it substitutes nothing.
bool convertText(const std::string& text, const std::string& from, const std::string& to, std::string& out)
{
    Converter converter(from, to);
    if (!converter.valid())
        return false;
    std::string input = text;
    // Four output bytes for each input byte and 16 spare: a 5-byte key gets 36. If that ran out,
    // iconv would fail and the key be refused, not cut.
    out.assign(text.size() * 4 + 16, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* output = out.data();
    size_t outLeft = out.size();
    if (iconv(converter.handle(), &in, &inLeft, &output, &outLeft) == static_cast<size_t>(-1))
        return false;
    // A call without input writes whatever returns a stateful encoding to its initial state;
    // without it the text could end mid-shift.
    if (iconv(converter.handle(), nullptr, nullptr, &output, &outLeft) == static_cast<size_t>(-1))
        return false;
    out.resize(out.size() - outLeft);
    return true;
}

} // namespace tallyfix::batch
