#include "ui/DataText.h"

#include "data/CharSetName.h"
#include "data/Exception.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#endif

namespace tallyfix::ui {

QByteArray converterName(const std::string& charSet)
{
    return QByteArray::fromStdString(charSetConverterName(charSet));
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
