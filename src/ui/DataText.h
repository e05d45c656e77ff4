#pragma once
// The text encoding of the data. Texts of the database are byte strings and
// travel as such from a read to every bound parameter; only what is shown
// (entry fields, grid cells, the log pane) is decoded, and only what the
// operator types is encoded, with this one encoding: the connection's
// "ServerCharSet" when it names a character set, else the locale's.

#include <QByteArray>
#include <QString>

#include <string>

namespace tallyfix::ui {

class DataText {
public:
    // charSet: a character-set name as the connections file gives it
    // (BIG_5, WIN1252, UTF8, ...); empty or NONE for the locale's own.
    explicit DataText(const std::string& charSet = {});

    // The encoding's name as the converters know it ("Big5", "UTF-8").
    const QByteArray& name() const noexcept { return m_name; }

    // Bytes that are not valid in the encoding show as replacement characters.
    QString decode(const std::string& bytes) const;
    // EConvertError naming the field when a character has no form in the encoding.
    std::string encode(const QString& text, const QString& fieldName) const;

private:
    QByteArray m_name;
};

// The converter name for a character-set name of the database, or empty for
// "the locale's" (empty, NONE, OCTETS).
QByteArray converterName(const std::string& charSet);
// The locale's character set: the ANSI code page on Windows, the locale's
// codeset elsewhere (UTF-8 for the plain C locale, as Qt itself takes it).
QByteArray localeConverterName();

} // namespace tallyfix::ui
