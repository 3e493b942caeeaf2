#pragma once

// The application object: runs the event loop and turns an error that escapes a handler into the
// default error report, a modal box with the error's text (a full stop appended after a letter or
// digit), after which the program goes on.

#include <QApplication>

#include <functional>

namespace korvelin::ui {

class KorvelinApplication : public QApplication {
    Q_OBJECT

public:
    // Shows an error: `caption` is the program file's name without its extension.
    using ErrorBox = std::function<void(const QString& caption, const QString& text)>;

    KorvelinApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void setErrorBox(ErrorBox box) { errorBox_ = std::move(box); }
    QString errorCaption() const;

private:
    ErrorBox errorBox_;
};

}  // namespace korvelin::ui
