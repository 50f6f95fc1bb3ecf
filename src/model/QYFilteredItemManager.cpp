#include "model/QYFilteredItemManager.h"

#include <cmath>

namespace tw {
namespace {

// Kinds in sort order.
int kindRank(const Value& v) {
    if (v.isNull()) {
        return 0;
    }
    if (v.isNumber()) {
        return 1;
    }
    if (v.isString()) {
        return 2;
    }
    if (v.isDate()) {
        return 3;
    }
    return 4 + int(v.type());
}

template <class T> int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int compareSortValues(const Value& a, const Value& b) {
    // The common case of a text column first.
    if (a.isString() && b.isString()) {
        const int c = a.asString().compare(b.asString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const int ra = kindRank(a);
    const int rb = kindRank(b);
    if (ra != rb) {
        return ra < rb ? -1 : 1;
    }
    if (a.isNumber()) {
        if (a.isInteger() && b.isInteger()) {
            return threeWay(a.toInt(), b.toInt());
        }
        const double x = a.toDouble();
        const double y = b.toDouble();
        // Not-a-number sorts before every number, so the order stays strict.
        if (std::isnan(x) || std::isnan(y)) {
            return threeWay(!std::isnan(x), !std::isnan(y));
        }
        return threeWay(x, y);
    }
    if (a.isString()) {
        // UTF-8 byte order is code-point order.
        const int c = a.asString().compare(b.asString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.isDate()) {
        return threeWay(a.toDateSeconds(), b.toDateSeconds());
    }
    return 0;
}

} // namespace tw
