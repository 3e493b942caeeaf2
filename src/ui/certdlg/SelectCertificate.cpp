#include "ui/certdlg/SelectCertificate.h"

namespace korvelin::ui {

bool SelectCertificate(int& /*store*/, QString& /*subjectName*/, QString& /*issuerName*/, QString& /*serial*/)
{
    // The certificate dialog is not part of the program yet: nothing can be chosen.
    return false;
}

}  // namespace korvelin::ui
