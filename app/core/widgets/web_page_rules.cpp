/*
 * Pure functions that turn the raw text a page script returns into the values the pages use; no
 * call keeps state.
 */
#include "core/widgets/web_page_rules.h"

#include <algorithm>
#include <cmath>

namespace talvoren {

double WebPageRules::contentHeight(const QString& scriptResult, double current) {
    QString text = scriptResult;
    text.remove(QLatin1Char('"'));
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Unparsable text, infinity, NaN, zero and negatives keep the current height; "\"50\"" gives
    // 100, and "\"640\"" gives 640.
    if (!ok || !std::isfinite(value) || value <= 0) return current;
    return std::clamp(value, kMinHeight, kMaxHeight);
}

QString WebPageRules::pageTitle(const QString& scriptResult, const QString& shown) {
    QString text = scriptResult;
    text.remove(QLatin1Char('"'));
    // Quotes are removed but spaces are not, so a title of spaces replaces the shown one.
    return text.isEmpty() ? shown : text;
}

QString WebPageRules::browserTitle(const QString& shown) {
    return shown.isEmpty() ? QStringLiteral("浏览器") : shown;
}

}  // namespace talvoren
