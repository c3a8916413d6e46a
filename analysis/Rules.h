// The findings and the rules that make them, with their thresholds' defaults.
#pragma once

#include "Stamps.h"

#include <QString>

namespace analysis {

// An increase of at least this many discharges over the period is flagged
// "放电次数突增".
inline constexpr qint64 kDefaultJump = 10;
// How long a counter stands still before it is flagged "长期未动作", in days.
inline constexpr int kDefaultStillDays = 365;

// The findings, in the order a row of one device lists them.
enum class FindingKind { Jump, Imbalance, Fallback, Still, Battery, Unread, Unregistered };
QString kindName(FindingKind kind);  // "放电次数突增", ...

struct Finding {
    QString product;
    QString lineName;
    QString lineId;
    QString tower;
    QString phase;
    FindingKind kind = FindingKind::Jump;
    QString detail;
    Stamp lastStamp = 0;  // 0: none
};

// The rules of the findings, on one device's numbers.
bool isJump(qint64 increase, qint64 jump);
// phase's increase against the other two phases of its tower.
bool isImbalanced(qint64 phase, qint64 other1, qint64 other2);

}  // namespace analysis

Q_DECLARE_TYPEINFO(analysis::Finding, Q_RELOCATABLE_TYPE);  // moved as bytes, as the devices are
