// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program: the main window and its event loop.

#include "core/version/AppVersion.h"
#include "platform/PlatformServices.h"
#include "platform/secrets/ProcessSecrets.h"
#include "ui/application/KorvelinApplication.h"
#include "ui/certdlg/SelectCertificate.h"
#include "ui/main/TForm1.h"

#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* usage = "usage: korvelin [FILE]\n"
                              "       korvelin --help | --version\n"
                              "\n"
                              "Opens the window; FILE, when given, is chosen in it: a .vq7 file as the received file\n"
                              "on the page \"Проверить подпись\", any other file as the file to sign.\n";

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
        status = std::printf("korvelin %s\n", korvelin::core::GetAppVersion().c_str()) > 0 && std::fflush(stdout) == 0
            ? 0
            : 1;
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    korvelin::platform::protectProcessSecrets();
    int status = 0;
    if (answeredWithoutWindow(argc, argv, status))
        return status;
    korvelin::ui::KorvelinApplication application(argc, argv);
    const korvelin::platform::PlatformServices services = korvelin::platform::systemServices();
    korvelin::ui::setCertificateServices(services);
    korvelin::ui::TForm1 form1(services);
    const QStringList arguments = application.arguments();
    if (arguments.size() > 1)
        form1.openFile(arguments.at(1));
    form1.show();
    return application.exec();
}
