// The desktop program: the main window and its event loop.

#include "platform/PlatformServices.h"
#include "ui/application/KorvelinApplication.h"
#include "ui/main/TForm1.h"

int main(int argc, char* argv[])
{
    korvelin::ui::KorvelinApplication application(argc, argv);
    korvelin::ui::TForm1 form1(korvelin::platform::systemServices());
    form1.show();
    return application.exec();
}
