#pragma once

// Text crossing between our UTF-8 strings and Qt's strings on the bus.

#include <QString>

#include <string>

namespace tessarine::dbus {

inline QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace tessarine::dbus
