// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StatusTranslation.h"
#include "cli/Translation.h"
#include "core/check/CheckSignature.h"
#include "core/check/SignerLookup.h"
#include "core/jobs/JobControl.h"
#include "core/sign/SignAndEncrypt.h"
#include "core/status/FileStatusTexts.h"
#include "core/status/PasswordStatusText.h"
#include "core/status/StatusText.h"
#include "core/stores/StoreLookup.h"
#include "platform/fs/FileSystem.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace korvelin::cli {
namespace {

namespace error = platform::error;

// Every code the system's descriptions know.
const std::vector<platform::ErrorCode> errorCodes{
    error::success,        error::fileNotFound,     error::pathNotFound,       error::accessDenied,
    error::invalidHandle,  error::notEnoughMemory,  error::invalidData,        error::writeFault,
    error::readFault,      error::sharingViolation, error::wrongDisk,          error::handleEof,
    error::brokenPipe,     error::invalidParameter, error::diskFull,           error::insufficientBuffer,
    error::alreadyExists,  error::fileTooLarge,     error::noMoreItems,        error::cancelled,
    error::badData,        error::badSignature,     error::badAlgorithm,       error::badFlags,
    error::noKey,          error::badKeyset,        error::providerTypeNotDefined, error::keysetNotDefined,
    error::providerLoadFailed, error::internalFailure, error::unknownAlgorithm, error::hashValue,
    error::invalidMessageType, error::invalidIndex, error::signerNotFound,     error::badEncode,
    error::notFound,       error::unexpectedMessageType, error::noKeyProperty, error::noDecryptCertificate,
    error::noSigner,       error::asn1EndOfData,    error::asn1Corrupt,        error::asn1BadTag,
    error::wrongPassword};

// The status texts signing and checking give (with ASCII names), each with the code it comes with.
std::vector<std::pair<std::string, platform::ErrorCode>> coreStatuses()
{
    std::vector<std::pair<std::string, platform::ErrorCode>> statuses;
    // These are complete without a reason from the system, so they come with success as their
    // code.
    for (const std::string_view text : {core::signedText, core::certificateNotFoundText, core::providerFailedText,
                                        core::storeOpenFailedText, core::storeAddFailedText, core::cancelledText,
                                        core::wrongPasswordText, core::storesFailedText})
        statuses.emplace_back(text, error::success);
    for (const std::string_view text :
         {core::encryptFailedText, core::decryptFailedText, core::signerNotFoundText, core::verifyFailedText}) {
        // Each of the four texts meets each code: 4 texts and 45 codes give 180 pairs. A code
        // whose description has no translation therefore shows up under all four.
        for (const platform::ErrorCode code : errorCodes)
            statuses.emplace_back(text, code);
    }
    // From here on the name or reason is already inside the text, so the code beside it stays
    // success.
    statuses.emplace_back(core::QuotedNameText(core::openFailedText, "in.txt"), error::success);
    // The name holds a quote followed by a full stop, the same characters that close a quoted name
    // in these texts, so a translation that stops at the first such place would cut it short.
    statuses.emplace_back(core::QuotedNameText(core::readFailedText, "a \"b\". c"), error::success);
    statuses.emplace_back(core::QuotedNameText("Ошибка создания \"", "out.vq7"), error::success);
    statuses.emplace_back(core::InputOpenFailedText("/dev/x", platform::error::notAFile), error::success);
    statuses.emplace_back(core::InputOpenFailedText("fifo", platform::error::pipeNotConnected), error::success);
    // The same sentence with and without the system's reason in brackets, since the translation
    // has to handle both endings.
    statuses.emplace_back("Ошибка открытия \"-\". Не удалось скопировать его во временную папку \"/t\" (Не удается "
                          "найти указанный файл).",
                          error::success);
    statuses.emplace_back("Ошибка открытия \"-\". Не удалось скопировать его во временную папку \"/t\".",
                          error::success);
    // Here the code goes into WriteFailedText, which works the reason into the text. Two openings
    // and four codes give eight statuses, with success among the codes.
    for (const platform::ErrorCode code : {error::success, error::diskFull, error::brokenPipe, error::accessDenied}) {
        statuses.emplace_back(core::WriteFailedText("Ошибка записи в \"", "out.vq7", code), error::success);
        statuses.emplace_back(core::WriteFailedText(core::writeFailedText, "in.zip", code), error::success);
    }
    statuses.emplace_back(core::ZipReceivedFileText("in.zip"), error::success);
    statuses.emplace_back(core::AmbiguousCertificateText({7, "", "RT CA", "7F", ""}), error::success);
    statuses.emplace_back(core::AmbiguousSignerText({"", "", "A1B2"}), error::success);
    std::vector<core::OtherSigner> others;
    // The list grows by one on each pass, so the text is composed once for a single other signer
    // and once for two, where the wording may differ.
    for (int count = 1; count <= 2; ++count) {
        others.emplace_back();
        others.back().outcome = core::SignerOutcome::notVerified;
        others.back().subject = "Second";
        statuses.emplace_back(core::OtherSignersNotVerifiedText(others), error::success);
    }
    return statuses;
}

// In UTF-8 the lead bytes D0 to D3 start the two-byte characters U+0400 to U+04FF, the Cyrillic
// block; "И", for example, is D0 98. Continuation bytes lie between 80 and BF, so they cannot be
// taken for a lead. The loop stops one byte early because a lead byte needs another after it, and
// an empty text gives false.
bool hasCyrillic(const std::string& text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xD0 && lead <= 0xD3)
            return true;
    }
    return false;
}

// The language lives in the environment and the locale of the whole process, not in the fixture,
// so a test has to choose it with speak() before it asks for a text.
class StatusTranslationTest : public testing::Test {
protected:
    // The language as the program chooses it, with the catalogues of the build tree.
    static void speak(const char* language)
    {
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("LANGUAGE", language, 1);
        // An empty name makes setlocale read the environment, so the variables above must be set
        // first.
        std::setlocale(LC_CTYPE, "");
        std::setlocale(LC_MESSAGES, "");
        useCatalogues(KORVELIN_BUILD_LOCALE_DIR);
    }
    // Also runs after a failed test, so Russian does not leak into the next one.
    void TearDown() override { speak(""); }
};

// Under Russian the command line says exactly what the window says: each translation, and each
// text composed from a status, its names and the system's reason.
TEST_F(StatusTranslationTest, RussianGivesTheWindowsTextsByteForByte)
{
    speak("ru");
    // The tables are fetched after speak("ru"), so their `translated` side is in Russian and can
    // be compared with the `russian` side of the same entry.
    for (const auto& table : {statusTranslations(), systemMessageTranslations()}) {
        for (const StatusTranslation& entry : table)
            EXPECT_EQ(entry.translated, entry.russian);
    }
    // core::StatusText composes the expected line from the same text and code, so names,
    // punctuation and the bracketed reason are compared as well.
    for (const auto& [text, code] : coreStatuses())
        EXPECT_EQ(statusLine(text, code), core::StatusText(text, code));
}

// Under English no status of the core is left in Russian, so that a text the core gains or
// changes without its translation fails here; what the tables do not know is kept as it is.
TEST_F(StatusTranslationTest, EnglishLeavesNoStatusInRussian)
{
    speak("");
    // The names put into these statuses are ASCII, so a Cyrillic letter in the result can only
    // come from a text left untranslated.
    for (const auto& [text, code] : coreStatuses())
        EXPECT_FALSE(hasCyrillic(statusLine(text, code))) << text << " " << code << ": " << statusLine(text, code);
    // Having no Cyrillic would also be true of a wrong or empty line, so a few results are
    // compared in full.
    EXPECT_EQ(statusLine(core::signedText, error::success), "The file is encrypted and signed.");
    EXPECT_EQ(statusLine(core::encryptFailedText, error::noKeyProperty),
              "Encryption failed (The certificate's private key cannot be found).");
    // The name is a". b and includes a false ending. It must come out whole, with the reason still
    // recognised after the real closing quote.
    EXPECT_EQ(statusLine(core::WriteFailedText("Ошибка записи в \"", "a\". b", error::diskFull), error::success),
              "Cannot write to \"a\". b\". There is not enough space on the disk.");
    // A text that no table knows comes back unchanged, even though it is Russian and the language
    // is English.
    EXPECT_EQ(translatedStatus("Новый текст \"x\"."), "Новый текст \"x\".");
}

// The reasons of the file and archive readers and of the provider's choice come in English from
// below; the command line gives them in the run's language with the names and numbers they carry.
TEST_F(StatusTranslationTest, ReadersAndProviderChoiceKeepTheirValuesInEitherLanguage)
{
    // Each case carries the function that translates it. The lambdas capture nothing, so they
    // convert to the same pointer type as the functions named directly. Several values contain
    // quotes, such as a": b.zip and it's, to show that they are kept whole.
    const struct {
        std::string (*translate)(const std::string&);
        std::string english;
        std::string russian;
    } cases[] = {
        {translatedFileProblem, "it is larger than 1 MiB", "он больше 1 МиБ"},
        {translatedFileProblem, "it is a directory", "это каталог"},
        {[](const std::string& text) { return translatedArchiveProblem(text); }, "Incomplete Zip File",
         "Неполный ZIP-файл"},
        {[](const std::string& text) { return translatedArchiveProblem(text); },
         "Cannot read the archive \"a\": b.zip\": Read error",
         "Не удаётся прочитать архив \"a\": b.zip\": Read error"},
        {[](const std::string& text) { return translatedArchiveProblem(text); },
         "The directory of \"in.zip\" lists 70000 entries, beyond 65535",
         "В оглавлении \"in.zip\" элементов: 70000, а допустимо не более 65535"},
        {translatedProviderProblem, "provider 'x' names several providers: 'A', 'B'",
         "«x» подходит к нескольким провайдерам: 'A', 'B'"},
        {translatedProviderProblem, "provider 'it's' is not in the provider list: none",
         "провайдера «it's» нет в списке провайдеров: нет"},
        {translatedProviderProblem, "several GOST providers are installed, name one by --provider: 'A', 'B'",
         "установлено несколько провайдеров ГОСТ, укажите один через --provider: 'A', 'B'"},
    };
    // The same cases run in both languages: under "ru" each must give its Russian text, and under
    // "" the English must return unchanged. Numbers such as 70000 and 65535 stay in either
    // language, as does the "Read error" inside the Russian text.
    for (const char* language : {"ru", ""}) {
        speak(language);
        for (const auto& c : cases)
            EXPECT_EQ(c.translate(c.english), *language != '\0' ? c.russian : c.english) << language;
    }
}

}  // namespace
}  // namespace korvelin::cli
