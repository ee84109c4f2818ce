#pragma once

#include <QObject>
#include <QString>

namespace talvoren {

// What the embedded web pages make of the answers their scripts give: the content height of the
// service view and the browser's title. Scripts answer with JSON-ish text ("\"640\""), so double
// quotes are dropped first.
class WebPageRules : public QObject {
    Q_OBJECT
    Q_PROPERTY(int heightAnimationMs READ heightAnimationMs CONSTANT)
  public:
    static constexpr double kMinHeight = 100;
    static constexpr double kMaxHeight = 2000;
    static constexpr int kHeightAnimationMs = 300;

    using QObject::QObject;

    int heightAnimationMs() const { return kHeightAnimationMs; }

    // The new height for a scrollHeight answer, clamped to 100..2000; the current height when
    // the answer is no positive number.
    Q_INVOKABLE static double contentHeight(const QString& scriptResult, double current);
    // The title to show for a document.title answer: the shown one stays when it is empty.
    Q_INVOKABLE static QString pageTitle(const QString& scriptResult, const QString& shown);
    // The window bar's text: "浏览器" until a page names itself.
    Q_INVOKABLE static QString browserTitle(const QString& shown);
};

}  // namespace talvoren
