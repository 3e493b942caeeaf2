// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/application/KorvelinApplication.h"

#include "platform/system/PlatformError.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

namespace korvelin::ui {
namespace {

class ThrowingObject : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw platform::PlatformError("Incomplete Zip File");
        return QObject::event(event);
    }
};

TEST(DefaultErrorReport, AnErrorEscapingAHandlerIsShownAndTheProgramGoesOn)
{
    auto* application = qobject_cast<KorvelinApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    QString caption;
    QString text;
    application->setErrorBox([&](const QString& c, const QString& t) {
        caption = c;
        text = t;
    });

    ThrowingObject receiver;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&receiver, &event);

    EXPECT_EQ(text, "Incomplete Zip File.");
    EXPECT_EQ(caption, "Корвелин");

    text.clear();
    QEvent ordinary(QEvent::Type(QEvent::User + 1));
    QCoreApplication::sendEvent(&receiver, &ordinary);
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace korvelin::ui
