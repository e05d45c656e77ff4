#include "ui/DataText.h"

#include "data/Exception.h"
#include "data/Settings.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#endif

namespace tallyfix::ui {

namespace {

struct CharSetName {
    const char* database;
    const char* converter;
};

// Database character-set names whose converter name is spelled otherwise.
constexpr CharSetName kCharSetNames[] = {
    {"BIG_5", "Big5"},          {"UTF8", "UTF-8"},          {"UNICODE_FSS", "UTF-8"},
    {"ASCII", "US-ASCII"},      {"GB_2312", "GB2312"},      {"SJIS_0208", "Shift_JIS"},
    {"EUCJ_0208", "EUC-JP"},    {"KSC_5601", "EUC-KR"},     {"KOI8R", "KOI8-R"},
    {"KOI8U", "KOI8-U"},        {"TIS620", "TIS-620"},      {"DOS437", "IBM437"},
    {"DOS850", "IBM850"},       {"DOS866", "IBM866"},
};

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

QByteArray converterName(const std::string& charSet)
{
    const std::string name = upper(trimmed(charSet));
    if (name.empty() || name == "NONE" || name == "OCTETS")
        return {};
    for (const CharSetName& known : kCharSetNames)
        if (name == known.database)
            return known.converter;
    if (name.rfind("WIN", 0) == 0)          // WIN1250 .. WIN1258
        return QByteArray("windows-") + name.substr(3).c_str();
    if (name.rfind("ISO8859_", 0) == 0)     // ISO8859_1 .. ISO8859_15
        return QByteArray("ISO-8859-") + name.substr(8).c_str();
    return QByteArray(name.c_str());        // GBK, GB18030, CP943C, ...: the same name
}

QByteArray localeConverterName()
{
#ifdef _WIN32
    return QByteArray("windows-") + QByteArray::number(GetACP());
#else
    const QByteArray codeset = nl_langinfo(CODESET);
    if (codeset.isEmpty() || codeset == "ANSI_X3.4-1968")
        return "UTF-8";
    return codeset;
#endif
}

DataText::DataText(const std::string& charSet) : m_name(converterName(charSet))
{
    if (m_name.isEmpty())
        m_name = localeConverterName();
    if (!QStringDecoder(m_name.constData()).isValid()) {
        // Nothing can show texts in an encoding the converters lack; say so
        // where an administrator looks, and show them as UTF-8.
        std::fprintf(stderr, "Tallyfix: no converter for character set \"%s\"; texts are shown as UTF-8\n",
                     m_name.constData());
        m_name = "UTF-8";
    }
}

QString DataText::decode(const std::string& bytes) const
{
    QStringDecoder decoder(m_name.constData());
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string DataText::encode(const QString& text, const QString& fieldName) const
{
    QStringEncoder encoder(m_name.constData());
    const QByteArray bytes = encoder.encode(text);
    // A converter may substitute what it cannot encode instead of failing:
    // only a text that decodes back unchanged was encoded faithfully.
    if (encoder.hasError() || decode(std::string(bytes.constData(), static_cast<size_t>(bytes.size()))) != text)
        throw EConvertError(format("%s: '%s' cannot be written in the character set %s",
                                   fieldName.toUtf8().constData(), text.toUtf8().constData(),
                                   m_name.constData()));
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace tallyfix::ui
