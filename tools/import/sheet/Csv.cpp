#include "Readers.h"

namespace sheet::detail {

Sheet readCsv(const QString& path)
{
    fail(path, QStringLiteral("CSV 尚未支持"));
}

}  // namespace sheet::detail
