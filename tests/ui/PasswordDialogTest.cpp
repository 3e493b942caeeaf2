#include "ui/main/PasswordDialog.h"

#include <gtest/gtest.h>

#include <string>

namespace korvelin::ui {
namespace {

TEST(PasswordDialog, HandsOverWhatTheUserTypesOrNothingWhenDeclined)
{
    PasswordDialog dialog(nullptr);
    QString asked;
    PasswordDialog::setHook([&](const QString& description) -> std::optional<QString> {
        asked = description;
        return QStringLiteral("пароль");
    });
    const auto password = dialog.askPassword("CN=Иванов");
    ASSERT_TRUE(password);
    EXPECT_EQ(std::string(password->data(), password->size()), "пароль");
    EXPECT_EQ(asked, "CN=Иванов");

    PasswordDialog::setHook([](const QString&) -> std::optional<QString> { return std::nullopt; });
    EXPECT_FALSE(dialog.askPassword("CN=Иванов"));
    PasswordDialog::setHook({});
}

}  // namespace
}  // namespace korvelin::ui
