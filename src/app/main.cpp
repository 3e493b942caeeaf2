// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program: the main window and its event loop.

#include "core/version/AppVersion.h"
#include "platform/PlatformServices.h"
#include "platform/RuntimeFacts.h"
#include "platform/secrets/ProcessSecrets.h"
#include "ui/application/KorvelinApplication.h"
#include "ui/certdlg/SelectCertificate.h"
#include "ui/main/TForm1.h"

#include <QFile>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* usage = "usage: korvelin [FILE]\n"
                              "       korvelin --help | --version [--verbose]\n"
                              "\n"
                              "Opens the window; FILE, when given, is chosen in it: a .vq7 file as the received file\n"
                              "on the page \"Проверить подпись\", any other file as the file to sign.\n";

// What the window runs on, a line each: OpenSSL, the GOST engine, the kernel of each GOST primitive and Qt.
std::string runtimeFactsText()
{
    const korvelin::platform::RuntimeFacts facts = korvelin::platform::runtimeFacts();
    std::string text = "OpenSSL: " + facts.openssl + "\n";
    if (!facts.gostEngine) {
        text += "GOST engine: none installed (the package libengine-gost-openssl installs it)\n";
    } else {
        const korvelin::platform::EngineFacts& engine = *facts.gostEngine;
        text += "GOST engine: " + engine.name + " (" + engine.id + ", " + engine.file.string() + ")"
                + (engine.initialised ? "" : ", which could not be initialised") + "\n";
    }
    for (const korvelin::platform::RuntimeFacts::GostKernel& kernel : facts.gostKernels)
        text += "GOST kernel for " + kernel.primitive + ": " + kernel.kernel
                + (kernel.forced ? ", as the environment asks\n" : ", the fastest on this CPU\n");
    text += std::string("Qt: ") + qVersion() + " (built with " + QT_VERSION_STR + ")\n";
    return text;
}

// --help and --version answer without a display; anything else is the window's.
bool answeredWithoutWindow(int argc, char* argv[], int& status)
{
    if (argc < 2)
        return false;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        status = std::fputs(usage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        const bool verbose = argc > 2 && std::strcmp(argv[2], "--verbose") == 0;
        std::string text = "korvelin " + korvelin::core::GetAppVersion() + "\n";
        if (verbose)
            text += runtimeFactsText();
        status = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
        return true;
    }
    return false;
}

// Whether the platform Qt will take wants a display server that is not there (X11 or Wayland
// without DISPLAY and WAYLAND_DISPLAY), where Qt itself would abort. A platform named on the command
// line is Qt's to judge.
bool displayMissing(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    }
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string_view(value != nullptr ? value : "");
    };
    const std::string_view platform = variable("QT_QPA_PLATFORM");
    const bool wantsServer = platform.empty() || platform.starts_with("xcb") || platform.starts_with("wayland");
    return wantsServer && variable("DISPLAY").empty() && variable("WAYLAND_DISPLAY").empty();
}

// The file to open among the arguments Qt left: none or one; "--" ends the options. A usage error
// (an unknown option, a second file) sets `status` and gives nothing.
std::optional<QString> fileToOpen(const QStringList& arguments, int& status)
{
    std::optional<QString> file;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.startsWith(u'-') && argument != QStringLiteral("-")) {
            std::fprintf(stderr, "korvelin: unknown option '%s'\n%s", argument.toLocal8Bit().constData(), usage);
            status = 2;
            return std::nullopt;
        }
        if (file) {
            std::fprintf(stderr, "korvelin: one file at most: '%s' and '%s' were given\n%s",
                         file->toLocal8Bit().constData(), argument.toLocal8Bit().constData(), usage);
            status = 2;
            return std::nullopt;
        }
        file = argument;
    }
    status = 0;
    return file ? file : std::optional<QString>(QString());
}

}  // namespace

int main(int argc, char* argv[])
{
    korvelin::platform::protectProcessSecrets();
    int status = 0;
    if (answeredWithoutWindow(argc, argv, status))
        return status;
    if (displayMissing(argc, argv)) {
        std::fputs("korvelin: no display: run korvelin-cli for scripts\n", stderr);
        return 1;
    }
    korvelin::ui::KorvelinApplication application(argc, argv);
    const std::optional<QString> file = fileToOpen(application.arguments(), status);
    if (!file)
        return status;
    const korvelin::platform::PlatformServices services = korvelin::platform::systemServices();
    korvelin::ui::setCertificateServices(services);
    korvelin::ui::TForm1 form1(services);
    if (!file->isEmpty())
        form1.openCommandLineFile(*file);
    form1.show();
    return application.exec();
}
