// The order in which the analysis lists lines, towers and products.
#pragma once

#include <QString>

namespace analysis {

// Text order in which "T2" comes before "T10".
bool naturalLess(const QString& a, const QString& b);

}  // namespace analysis
