// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ImportTexts.h"

#include "cli/Translation.h"

namespace korvelin::cli {

std::string fileKindText(core::CertificateFileKind kind)
{
    using core::CertificateFileKind;
    switch (kind) {
    case CertificateFileKind::certificate:
        return tr("a certificate");
    case CertificateFileKind::pemBundle:
        return tr("a PEM bundle of certificates");
    case CertificateFileKind::pkcs7Bag:
        return tr("a PKCS#7 certificate bag");
    case CertificateFileKind::pkcs12:
        return tr("a PKCS#12 key container");
    case CertificateFileKind::privateKey:
        return tr("a private key");
    case CertificateFileKind::revocationLists:
        return tr("certificate revocation lists");
    case CertificateFileKind::unrecognised:
        break;
    }
    return tr("not a certificate, key container, bundle or revocation list");
}

std::string importProblemText(core::ImportProblem problem)
{
    using core::ImportProblem;
    switch (problem) {
    case ImportProblem::none:
        return "";
    case ImportProblem::unreadableFile:
        return tr("the file cannot be read");
    case ImportProblem::unreadableKeyFile:
        return tr("the key file cannot be read");
    case ImportProblem::privateKeyOnly:
        return tr("a private key, not a certificate");
    case ImportProblem::unrecognised:
        return tr("not a certificate, key container, bundle or revocation list");
    case ImportProblem::noCertificate:
        return tr("it holds no certificate");
    case ImportProblem::passwordDeclined:
        return tr("no password was given");
    case ImportProblem::wrongPassword:
        return tr("the password is wrong");
    case ImportProblem::unreadableContainer:
        return tr("a key container that is damaged or protected by an algorithm not available here");
    case ImportProblem::notAPrivateKey:
        return tr("the key file holds no PKCS#8 private key");
    case ImportProblem::keyMismatch:
        return tr("the private key belongs to none of its certificates");
    case ImportProblem::keyFileWithContainer:
        return tr("a key container brings its own key; no key file is taken with it");
    case ImportProblem::storeUnavailable:
        return tr("the store cannot be opened");
    case ImportProblem::writeFailed:
        return tr("the store cannot be written");
    case ImportProblem::tooMuchWork:
        return tr("its iteration counts ask for more password work than an import allows");
    case ImportProblem::cancelled:
        return tr("the import was cancelled");
    case ImportProblem::twinInStore:
        return tr("a different certificate with the same issuer and serial number is in the stores (an issuer never "
                  "gives one serial number twice: one of them is forged or a mistake)");
    case ImportProblem::twinInFile:
        return tr("another certificate of the file has the same issuer and serial number (an issuer never gives one "
                  "serial number twice: one of them is forged or a mistake)");
    case ImportProblem::noStoreNamed:
        return tr("a self-signed certificate, trusted as a root only where you put it: name its store");
    case ImportProblem::notWritten:
        break;
    }
    return tr("not written, as another certificate of the file failed");
}

}  // namespace korvelin::cli
