// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/status/CertificateStoreTexts.h"

#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"
#include "platform/fs/SmallFile.h"

#include <sys/stat.h>

#include <algorithm>

namespace korvelin::core {

namespace {

std::string inQuotes(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::string storeText(int store)
{
    if (store < 0 || store >= static_cast<int>(StoreNames.size()))
        return inQuotes(std::to_string(store));
    return inQuotes(StoreNames[static_cast<std::size_t>(store)].caption);
}

std::string certificateName(const CertificateReference& certificate)
{
    if (!certificate.subjectName.empty())
        return certificate.subjectName;
    return "сертификат с серийным номером " + certificate.serial;
}

std::string kindText(CertificateFileKind kind)
{
    switch (kind) {
    case CertificateFileKind::certificate:
        return "сертификат";
    case CertificateFileKind::pemBundle:
        return "набор сертификатов PEM";
    case CertificateFileKind::pkcs7Bag:
        return "набор сертификатов PKCS#7";
    case CertificateFileKind::pkcs12:
        return "контейнер ключей PKCS#12";
    case CertificateFileKind::revocationLists:
        return "список отзыва сертификатов";
    case CertificateFileKind::privateKey:
    case CertificateFileKind::unrecognised:
        break;
    }
    return "";  // the refusal says what it is
}

// Why the file was not read, as the import found it.
std::string unreadableFileText(const ImportReport& report)
{
    switch (report.fileStatus) {
    case platform::SmallFileStatus::absent:
        return "такого файла нет";
    case platform::SmallFileStatus::notRegular:
        return S_ISDIR(report.fileMode) ? "это папка, а не файл" : "это устройство или канал, а не файл";
    case platform::SmallFileStatus::tooLarge:
        return "файл больше 1 МиБ";
    case platform::SmallFileStatus::read:
    case platform::SmallFileStatus::unreadable:
        break;
    }
    return "файл не удаётся прочитать";
}

// "в 2,5 раза больше предела".
std::string timesTheLimit(std::uint64_t tenths)
{
    if (tenths > 10000)
        return "более чем в 1000 раз больше предела";
    return "в " + std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " раза больше предела";
}

std::string problemText(ImportProblem problem, int store, const ImportReport& report)
{
    switch (problem) {
    case ImportProblem::none:
        break;
    case ImportProblem::unreadableFile:
        return unreadableFileText(report);
    case ImportProblem::unreadableKeyFile:
        return "файл закрытого ключа не удаётся прочитать";
    case ImportProblem::privateKeyOnly:
        return "это закрытый ключ, а не сертификат";
    case ImportProblem::unrecognised:
        return "это не сертификат, не контейнер ключей, не набор сертификатов и не список отзыва";
    case ImportProblem::noCertificate:
        return "в нём нет ни одного сертификата";
    case ImportProblem::passwordDeclined:
        return "пароль не введён";
    case ImportProblem::wrongPassword:
        return "неверный пароль";
    case ImportProblem::unreadableContainer:
        return "контейнер повреждён или защищён алгоритмом, которого здесь нет";
    case ImportProblem::notAPrivateKey:
        return "в файле ключа нет закрытого ключа PKCS#8";
    case ImportProblem::keyMismatch:
        return "закрытый ключ не подходит ни к одному сертификату файла";
    case ImportProblem::keyFileWithContainer:
        return "контейнер ключей несёт свои ключи, отдельный файл ключа к нему не берётся";
    case ImportProblem::storeUnavailable:
        return "хранилище " + storeText(store) + " не удаётся открыть";
    case ImportProblem::writeFailed:
        return "в хранилище " + storeText(store) + " не удаётся записать";
    case ImportProblem::twinInStore:
        return "в хранилищах уже есть другой сертификат того же издателя с тем же серийным номером";
    case ImportProblem::twinInFile:
        return "в файле есть другой сертификат того же издателя с тем же серийным номером";
    case ImportProblem::notWritten:
        return "не записан, потому что не удалось записать другой сертификат файла";
    case ImportProblem::tooMuchWork:
        return "число итераций его защиты паролем требует больше работы, чем допускает импорт ("
               + timesTheLimit(WorkOverBudgetTenths(report)) + ")";
    case ImportProblem::cancelled:
        return "операция была отменена пользователем";
    case ImportProblem::noStoreNamed:
        return "самоподписанный сертификат: хранилище для него не выбрано";
    }
    return "";
}

std::string crlName(const RevocationListFacts& list)
{
    std::string name = "список отзыва издателя " + inQuotes(list.issuer);
    if (list.thisUpdate)
        name += " от " + DateTimeText(*list.thisUpdate);
    return name;
}

// What the stores made of the list's signature, when it was not found to be its issuer's.
std::string crlSignatureText(CrlSignature signature)
{
    switch (signature) {
    case CrlSignature::verified:
        break;
    case CrlSignature::issuerNotFound:
        return " Подпись списка не проверена: сертификата его издателя в хранилищах нет.";
    case CrlSignature::doesNotVerify:
        return " Подпись списка не подтверждается ни одним сертификатом его издателя в хранилищах: такому "
               "списку не доверяют.";
    }
    return "";
}

std::string crlOutcomeLine(const CrlImportOutcome& outcome, const ImportReport& report)
{
    const std::string store = storeText(outcome.store);
    const std::string name = crlName(outcome.list);
    switch (outcome.status) {
    case ImportStatus::added:
        return "Добавлен в " + store + ": " + name + "." + crlSignatureText(outcome.signature);
    case ImportStatus::alreadyPresent:
        return "Уже есть в " + store + ": " + name + "." + crlSignatureText(outcome.signature);
    case ImportStatus::keyAdded:
    case ImportStatus::otherKeyKept:
    case ImportStatus::chainNotImported:
    case ImportStatus::refused:
        break;
    }
    if (outcome.problem == ImportProblem::notWritten)
        return "Не импортирован: " + name + " — не записан, потому что не удалось записать другой список файла.";
    return "Не импортирован: " + name + " — " + problemText(outcome.problem, outcome.store, report) + ".";
}

std::string outcomeLine(const ImportOutcome& outcome, const ImportReport& report)
{
    const std::string store = storeText(outcome.store);
    if (!outcome.certificate)
        return "Не импортирован: " + problemText(outcome.problem, outcome.store, report) + ".";
    const std::string name = certificateName(*outcome.certificate);
    switch (outcome.status) {
    case ImportStatus::added:
        return "Добавлен в " + store + (outcome.withKey ? " вместе с закрытым ключом: " : ": ") + name + ".";
    case ImportStatus::keyAdded:
        return "Уже был в " + store + ", добавлен его закрытый ключ: " + name + ".";
    case ImportStatus::alreadyPresent:
        return "Уже есть в " + store + (outcome.withKey ? " вместе с закрытым ключом: " : ": ") + name + ".";
    case ImportStatus::otherKeyKept:
        return "Уже есть в " + store + " со своим закрытым ключом, ключ из файла не добавлен: " + name + ".";
    case ImportStatus::chainNotImported:
        return "Не импортирован: " + name + " — сертификаты цепочки из контейнера не импортируются.";
    case ImportStatus::refused:
        break;
    }
    std::string line = "Не импортирован: " + name + " — " + problemText(outcome.problem, outcome.store, report);
    if (outcome.twin) {
        line += ": " + inQuotes(certificateName(*outcome.twin));
        if (outcome.problem == ImportProblem::twinInStore)
            line += " в " + storeText(outcome.twin->store);
        line += ", отпечаток " + outcome.twin->thumbprint
                + ". Издатель не выдаёт один серийный номер дважды: один из двух сертификатов подделан или ошибочен";
    }
    return line + ".";
}

bool keyedElsewhere(const ImportOutcome& outcome, int tabStore)
{
    return outcome.withKey && outcome.store != tabStore && outcome.status != ImportStatus::refused
           && outcome.status != ImportStatus::chainNotImported;
}

std::string fileParagraph(const FileImport& import, int tabStore)
{
    const ImportReport& report = import.report;
    std::string text = "Файл " + inQuotes(import.file.filename().string());
    const std::string kind = report.crls.size() > 1 ? "списки отзыва сертификатов" : kindText(report.kind);
    text += kind.empty() ? "." : " — " + kind + ".";
    for (const ImportOutcome& outcome : report.outcomes)
        text += "\n" + outcomeLine(outcome, report);
    const auto keyed = std::find_if(report.outcomes.begin(), report.outcomes.end(),
                                    [&](const ImportOutcome& outcome) { return keyedElsewhere(outcome, tabStore); });
    if (keyed != report.outcomes.end())
        text += "\nСертификат с закрытым ключом всегда помещается в " + storeText(keyed->store)
                + ", какая бы вкладка ни была выбрана.";
    for (const CrlImportOutcome& outcome : report.crls)
        text += "\n" + crlOutcomeLine(outcome, report);
    const auto listElsewhere
        = std::find_if(report.crls.begin(), report.crls.end(), [&](const CrlImportOutcome& outcome) {
              return outcome.status == ImportStatus::added && outcome.store != tabStore;
          });
    if (listElsewhere != report.crls.end())
        text += "\nСписки отзыва всегда помещаются в " + storeText(listElsewhere->store)
                + ", какая бы вкладка ни была выбрана.";
    const bool anyCertificate = std::any_of(report.outcomes.begin(), report.outcomes.end(),
                                            [](const ImportOutcome& outcome) { return outcome.certificate.has_value(); });
    if (!report.succeeded() && (anyCertificate || !report.crls.empty()))
        text += "\nИз этого файла в хранилища ничего не записано.";
    return text;
}

}  // namespace

std::string ImportMessageText(const std::vector<FileImport>& imports, int tabStore)
{
    std::string text;
    for (const FileImport& import : imports) {
        if (!text.empty())
            text += "\n\n";
        text += fileParagraph(import, tabStore);
    }
    return text;
}

std::string RemovalQuestionText(const StoredCertificateFacts& facts)
{
    const CertificateReference& certificate = facts.certificate;
    std::string text = "Удалить сертификат " + inQuotes(certificateName(certificate)) + " из хранилища "
                       + storeText(certificate.store) + "?\n\nКем выдан: " + certificate.issuerName
                       + "\nСерийный номер: " + certificate.serial;
    if (facts.hasPrivateKey)
        text += "\n\nЗакрытый ключ этого сертификата будет удалён безвозвратно.";
    return text;
}

std::string RemovalFailureText(RemovalStatus status, const StoredCertificateFacts& facts)
{
    const std::string name = inQuotes(certificateName(facts.certificate));
    const std::string store = storeText(facts.certificate.store);
    switch (status) {
    case RemovalStatus::removed:
        break;
    case RemovalStatus::notFound:
        return "Сертификата " + name + " в хранилище " + store + " уже нет.";
    case RemovalStatus::storeUnavailable:
        return "Хранилище " + store + " не удаётся открыть. Сертификат " + name + " не удалён.";
    case RemovalStatus::removeFailed:
        return "Сертификат " + name + " не удаётся удалить из хранилища " + store + ".";
    }
    return "";
}

}  // namespace korvelin::core
