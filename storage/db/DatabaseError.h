// The one failure of the database layer: the engine's own message, or ours,
// as UTF-8 text.
#pragma once

#include <QString>
#include <stdexcept>

namespace storage {

class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const QString& message) : std::runtime_error(message.toStdString()) { }
    QString message() const { return QString::fromUtf8(what()); }
};

}  // namespace storage
