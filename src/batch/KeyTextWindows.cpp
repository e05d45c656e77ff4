/*
 * Converts text between encodings through UTF-16, the form the Windows conversion calls share.
 * Encoding names, including the one localeCharSet makes, become code page numbers in codePageOf.
 * convertText then goes from source to UTF-16 to target, and back to UTF-16 to compare.
 */
#include "batch/KeyText.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace tallyfix::batch {

namespace {

struct CodePageName {
    const char* name;
    UINT codePage;
};

// The converter names of the data's character sets as Windows code pages.
constexpr CodePageName kCodePages[] = {
    {"UTF-8", CP_UTF8},     {"Big5", 950},      {"GBK", 936},         {"GB2312", 936},
    {"GB18030", 54936},     {"Shift_JIS", 932}, {"EUC-JP", 20932},    {"EUC-KR", 51949},
    {"US-ASCII", 20127},    {"KOI8-R", 20866},  {"KOI8-U", 21866},    {"TIS-620", 874},
    {"IBM437", 437},        {"IBM850", 850},    {"IBM866", 866},
};

// 0 for a name Windows has no code page for.
UINT codePageOf(const std::string& name)
{
    for (const CodePageName& known : kCodePages)
        if (_stricmp(name.c_str(), known.name) == 0)
            return known.codePage;
    if (name.rfind("windows-", 0) == 0)
        return static_cast<UINT>(std::strtoul(name.c_str() + 8, nullptr, 10));
    // The part number is added to a base: ISO-8859-15 gives 28590 + 15 = 28605.
    if (name.rfind("ISO-8859-", 0) == 0)
        return 28590 + static_cast<UINT>(std::strtoul(name.c_str() + 9, nullptr, 10));
    return 0;
}

bool toWide(const std::string& text, UINT codePage, std::wstring& wide)
{
    // MultiByteToWideChar treats a size of 0 as an error, so empty text is answered here as a
    // success.
    if (text.empty()) {
        wide.clear();
        return true;
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures; with this flag an invalid byte sequence makes it return 0
    // instead of being replaced.
    const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return false;
    wide.assign(static_cast<size_t>(length), L'\0');
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) == length;
}

bool fromWide(const std::wstring& wide, UINT codePage, std::string& text)
{
    if (wide.empty()) {
        text.clear();
        return true;
    }
    const int size = static_cast<int>(wide.size());
    // No request for a "default character used" report: for UTF-8 that argument has to be null. A
    // replaced character therefore goes unnoticed here, and convertText finds it by reading the
    // result back.
    const int length = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    text.assign(static_cast<size_t>(length), '\0');
    return WideCharToMultiByte(codePage, 0, wide.data(), size, text.data(), length, nullptr, nullptr) == length;
}

} // namespace

std::string localeCharSet()
{
    // An ANSI code page of 65001 gives "windows-65001", which codePageOf turns back into 65001,
    // the number of CP_UTF8.
    return "windows-" + std::to_string(GetACP());
}

// A converter may substitute what it cannot encode instead of failing: only
// a text that reads back unchanged was converted faithfully.
bool convertText(const std::string& text, const std::string& from, const std::string& to, std::string& out)
{
    const UINT source = codePageOf(from);
    const UINT target = codePageOf(to);
    std::wstring wide;
    std::wstring back;
    // The tests for 0 come first because Windows takes code page 0 as the ANSI code page, so an
    // unknown name would otherwise be converted as that. `out` may already be overwritten when
    // this returns false.
    return source != 0 && target != 0 && toWide(text, source, wide) && fromWide(wide, target, out)
           && toWide(out, target, back) && back == wide;
}

} // namespace tallyfix::batch
