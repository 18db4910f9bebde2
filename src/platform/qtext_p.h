// QString and UTF-8 std::string, converted where text crosses into a widget. Qt side: platform sources only.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

inline QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
