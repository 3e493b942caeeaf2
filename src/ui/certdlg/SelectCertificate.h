#pragma once

// Lets the user choose a certificate in the modal certificate dialog.

#include <QString>

namespace korvelin::ui {

// Opens the dialog on the store tab `store`. After OK returns true with all four references
// overwritten by the chosen store index, subject, issuer and serial; after cancel returns false
// and writes nothing.
bool SelectCertificate(int& store, QString& subjectName, QString& issuerName, QString& serial);

}  // namespace korvelin::ui
