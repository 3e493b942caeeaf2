// The desktop program: the main window and its event loop.

#include "platform/PlatformServices.h"
#include "ui/application/KorvelinApplication.h"
#include "ui/certdlg/SelectCertificate.h"
#include "ui/main/TForm1.h"

int main(int argc, char* argv[])
{
    korvelin::ui::KorvelinApplication application(argc, argv);
    const korvelin::platform::PlatformServices services = korvelin::platform::systemServices();
    korvelin::ui::setCertificateServices(services);
    korvelin::ui::TForm1 form1(services);
    form1.show();
    return application.exec();
}
