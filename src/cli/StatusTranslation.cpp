// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StatusTranslation.h"

#include "cli/Translation.h"
#include "core/status/StatusText.h"
#include "platform/system/SystemMessage.h"
#include "platform/system/Utf8.h"

#include <array>
#include <optional>
#include <utility>

namespace korvelin::cli {

namespace {

constexpr unsigned second = 1U << 1;
constexpr unsigned third = 1U << 2;

using Captures = std::array<std::string_view, 9>;

std::optional<std::string> translatedReason(std::string_view reason);

// Whether `text` is `pattern` with its placeholders standing for some text each (a system's
// description for those `reasons` marks); the shortest text that lets the rest match is taken for
// each placeholder.
bool matches(std::string_view pattern, std::string_view text, unsigned reasons, Captures& captures)
{
    if (pattern.empty())
        return text.empty();
    if (pattern.size() >= 2 && pattern[0] == '%' && pattern[1] >= '1' && pattern[1] <= '9') {
        const auto index = static_cast<std::size_t>(pattern[1] - '1');
        for (std::size_t length = 0; length <= text.size(); ++length) {
            captures[index] = text.substr(0, length);
            if ((reasons & (1U << index)) != 0 && !translatedReason(captures[index]))
                continue;
            if (matches(pattern.substr(2), text.substr(length), reasons, captures))
                return true;
        }
        return false;
    }
    std::size_t literal = 0;
    while (literal < pattern.size()
           && !(pattern[literal] == '%' && literal + 1 < pattern.size() && pattern[literal + 1] >= '1'
                && pattern[literal + 1] <= '9'))
        ++literal;
    return text.starts_with(pattern.substr(0, literal))
           && matches(pattern.substr(literal), text.substr(literal), reasons, captures);
}

std::optional<std::string> translatedSentence(std::string_view sentence)
{
    for (const StatusTranslation& entry : systemMessageTranslations()) {
        if (entry.russian == sentence)
            return entry.translated;
    }
    return std::nullopt;
}

// A system's description as a sentence, or as a clause without its full stop.
std::optional<std::string> translatedReason(std::string_view reason)
{
    if (auto sentence = translatedSentence(reason))
        return sentence;
    auto clause = translatedSentence(std::string(reason) + ".");
    if (clause && clause->ends_with('.'))
        clause->pop_back();
    return clause;
}

platform::SystemMessage translatedSystemMessage(platform::ErrorCode code, std::size_t bufferSize)
{
    platform::SystemMessage message = platform::formatSystemMessage(code, bufferSize);
    constexpr std::string_view lineEnd = "\r\n";
    if (message.length == 0 || !message.text.ends_with(lineEnd))
        return message;
    const auto sentence = translatedSentence(std::string_view(message.text).substr(0, message.text.size() - 2));
    if (!sentence)
        return message;
    std::string text = *sentence + std::string(lineEnd);
    const std::size_t length = platform::utf8::characterCount(text);
    if (length + 1 > bufferSize)
        return {};
    return {length, std::move(text)};
}

}  // namespace

std::vector<StatusTranslation> statusTranslations()
{
    // The longer forms of a text come before the shorter ones they begin with.
    return {
        {"Файл зашифрован и подписан.", tr("The file is encrypted and signed.")},
        {"Не удалось открыть сертификат.", tr("Cannot open the certificate.")},
        {"Не удалось выбрать провайдера.", tr("Cannot select the provider.")},
        {"Ошибка при шифровании ", tr("Encryption failed ")},
        {"Шифры «Кузнечик» и «Магма» требуют, чтобы ключ каждого получателя был ключом ГОСТ Р 34.10-2012.",
         tr("Kuznyechik and Magma need every recipient's key to be a GOST R 34.10-2012 key.")},
        {"Не удалось открыть хранилище.", tr("Cannot open the certificate store.")},
        {"Не удалось добавить хранилище в коллекцию.", tr("Cannot add the certificate store to the collection.")},
        {"Не удалось открыть хранилища.", tr("Cannot open the certificate stores.")},
        {"Сертификат определён неоднозначно: издателю \"%1\" с серийным номером %2 отвечает больше одного "
         "сертификата.",
         tr("The certificate is ambiguous: more than one certificate has the issuer \"%1\" and the serial number %2.")},
        {"Сертификат определён неоднозначно: идентификатору ключа %1 отвечает больше одного сертификата.",
         tr("The certificate is ambiguous: more than one certificate has the key identifier %1.")},
        {"Операция была отменена пользователем.", tr("The operation was cancelled by the user.")},
        {"Неверный пароль закрытого ключа.", tr("Wrong password of the private key.")},
        {"Ошибка открытия \"%1\". Это устройство, а не файл.", tr("Cannot open \"%1\". It is a device, not a file.")},
        {"Ошибка открытия \"%1\". В этот канал никто не пишет.",
         tr("Cannot open \"%1\". Nothing writes to this pipe.")},
        {"Ошибка открытия \"%1\". Не удалось скопировать его во временную папку \"%2\" (%3).",
         tr("Cannot open \"%1\". It could not be copied to the temporary folder \"%2\" (%3)."), third},
        {"Ошибка открытия \"%1\". Не удалось скопировать его во временную папку \"%2\".",
         tr("Cannot open \"%1\". It could not be copied to the temporary folder \"%2\".")},
        {"Ошибка открытия \"%1\". %2", tr("Cannot open \"%1\". %2"), second},
        {"Ошибка открытия \"%1\".", tr("Cannot open \"%1\".")},
        {"Ошибка чтения \"%1\". %2", tr("Cannot read \"%1\". %2"), second},
        {"Ошибка чтения \"%1\".", tr("Cannot read \"%1\".")},
        {"Ошибка создания \"%1\". %2", tr("Cannot create \"%1\". %2"), second},
        {"Ошибка создания \"%1\".", tr("Cannot create \"%1\".")},
        {"Ошибка записи в \"%1\". %2", tr("Cannot write to \"%1\". %2"), second},
        {"Ошибка записи в \"%1\".", tr("Cannot write to \"%1\".")},
        {"Ошибка записи \"%1\". %2", tr("Cannot write \"%1\". %2"), second},
        {"Ошибка записи \"%1\".", tr("Cannot write \"%1\".")},
        {"Ошибка при дешифровании ", tr("Decryption failed ")},
        {"Ошибка при поиске подходящего сертификата ", tr("No matching certificate was found ")},
        {"Ошибка при проверке подписи ", tr("The signature does not verify ")},
        {"Файл \"%1\" не проверен: архив его содержимого с расширением .zip заменил бы сам файл.",
         tr("The file \"%1\" is not checked: the archive of its content, with the extension .zip, would replace "
            "the file itself.")},
        {"Подпись другого подписавшего (%1) не подтверждена.",
         tr("The signature of another signer (%1) does not verify.")},
        {"Подписи других подписавших (%1) не подтверждены.", tr("The signatures of other signers (%1) do not verify.")},
    };
}

std::vector<StatusTranslation> systemMessageTranslations()
{
    return {
        {"Операция успешно завершена.", tr("The operation completed successfully.")},
        {"Не удается найти указанный файл.", tr("The file cannot be found.")},
        {"Системе не удается найти указанный путь.", tr("The path cannot be found.")},
        {"Отказано в доступе.", tr("Access is denied.")},
        {"Неверный дескриптор.", tr("The handle is invalid.")},
        {"Недостаточно памяти для обработки команды.", tr("Not enough memory to carry out the command.")},
        {"Недопустимые данные.", tr("The data is invalid.")},
        {"Системе не удается произвести запись на устройство.", tr("The device cannot be written to.")},
        {"Системе не удается произвести чтение с устройства.", tr("The device cannot be read from.")},
        {"Процесс не может получить доступ к файлу, так как этот файл занят другим процессом.",
         tr("The file is in use by another process.")},
        {"Достигнут конец файла.", tr("The end of the file was reached.")},
        {"Канал был закрыт.", tr("The pipe has been closed.")},
        {"Параметр задан неверно.", tr("The parameter is incorrect.")},
        {"Недостаточно места на диске.", tr("There is not enough space on the disk.")},
        {"Область данных, переданная системному вызову, слишком мала.",
         tr("The data area passed to a system call is too small.")},
        {"Невозможно создать файл, так как он уже существует.", tr("The file cannot be created: it already exists.")},
        {"Размер файла превышает допустимое значение.", tr("The file is larger than allowed.")},
        {"Дополнительные данные отсутствуют.", tr("No more data is available.")},
        {"Операция была отменена пользователем.", tr("The operation was cancelled by the user.")},
        {"Неправильные данные.", tr("Bad data.")},
        {"Неправильная подпись.", tr("Bad signature.")},
        {"Указан неправильный алгоритм.", tr("A wrong algorithm is given.")},
        {"Указан неправильный флаг.", tr("A wrong flag is given.")},
        {"Ключ не существует.", tr("The key does not exist.")},
        {"Набор ключей не существует.", tr("The key set does not exist.")},
        {"Тип поставщика не определен.", tr("The provider type is not defined.")},
        {"Набор ключей не определен.", tr("The key set is not defined.")},
        {"Не удалось загрузить или инициализировать библиотеку поставщика.",
         tr("The provider's library could not be loaded or initialised.")},
        {"Внутренняя ошибка.", tr("Internal error.")},
        {"Неизвестный алгоритм шифрования.", tr("Unknown cryptographic algorithm.")},
        {"Значение хеша неверно.", tr("The hash value is wrong.")},
        {"Неверный тип криптографического сообщения.", tr("Wrong type of cryptographic message.")},
        {"Недопустимый индекс.", tr("The index is not valid.")},
        {"Подписавший не найден.", tr("The signer was not found.")},
        {"Ошибка при кодировании.", tr("Encoding failed.")},
        {"Объект или свойство не найдено.", tr("The object or property was not found.")},
        {"Неожиданный тип криптографического сообщения.", tr("Unexpected type of cryptographic message.")},
        {"Не удается найти закрытый ключ сертификата.", tr("The certificate's private key cannot be found.")},
        {"Не удается найти сертификат и закрытый ключ для расшифровки.",
         tr("No certificate with a private key to decrypt with can be found.")},
        {"Сообщение не содержит подписавшего.", tr("The message has no signer.")},
        {"ASN1: неожиданный конец данных.", tr("ASN1: unexpected end of data.")},
        {"ASN1: повреждённые данные.", tr("ASN1: damaged data.")},
        {"ASN1: неверный тег.", tr("ASN1: wrong tag.")},
        {"Неверный пароль закрытого ключа.", tr("Wrong password of the private key.")},
    };
}

std::string translatedStatus(std::string_view text)
{
    for (const StatusTranslation& entry : statusTranslations()) {
        Captures captures;
        if (!matches(entry.russian, text, entry.reasons, captures))
            continue;
        std::array<std::string, 9> values;
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = (entry.reasons & (1U << i)) != 0 ? translatedReason(captures[i]).value_or(std::string())
                                                        : std::string(captures[i]);
        }
        const std::array<std::string_view, 9> views{values[0], values[1], values[2], values[3], values[4],
                                                   values[5], values[6], values[7], values[8]};
        return fillFrom(entry.translated, views);
    }
    return std::string(text);
}

std::string translatedFileProblem(const std::string& problem)
{
    const std::pair<std::string_view, const char*> problems[] = {
        {"no such file", tr("no such file")},
        {"it is a directory", tr("it is a directory")},
        {"it is a FIFO", tr("it is a FIFO")},
        {"it is a device", tr("it is a device")},
        {"it is not a regular file", tr("it is not a regular file")},
        {"it cannot be read", tr("it cannot be read")},
    };
    for (const auto& [english, translated] : problems) {
        if (problem == english)
            return translated;
    }
    // "it is larger than 1 MiB"
    constexpr std::string_view larger = "it is larger than ";
    constexpr std::string_view mebibytes = " MiB";
    const std::string_view text(problem);
    if (text.starts_with(larger) && text.ends_with(mebibytes) && text.size() > larger.size() + mebibytes.size())
        return fill(tr("it is larger than %1 MiB"),
                    {text.substr(larger.size(), text.size() - larger.size() - mebibytes.size())});
    return problem;
}

std::string translatedArchiveProblem(std::string_view text)
{
    const std::pair<std::string_view, const char*> problems[] = {
        {"Incomplete Zip File", tr("Incomplete Zip File")},
        {"Unknown Compression Method", tr("Unknown Compression Method")},
        {"Zip Error", tr("Zip Error")},
        {"Cannot read the archive \"%1\": %2", tr("Cannot read the archive \"%1\": %2")},
        {"The directory of \"%1\" lists %2 entries, beyond %3",
         tr("The directory of \"%1\" lists %2 entries, beyond %3")},
        {"The directory of \"%1\" takes %2, beyond %3", tr("The directory of \"%1\" takes %2, beyond %3")},
    };
    for (const auto& [english, translated] : problems) {
        Captures captures;
        if (!matches(english, text, 0, captures))
            continue;
        return fillFrom(translated, std::span<const std::string_view>(captures.data(), 3));
    }
    return std::string(text);
}

std::string translatedDemoProblem(std::string_view text)
{
    const std::pair<std::string_view, const char*> problems[] = {
        {"no random numbers for the serial numbers", tr("no random numbers for the serial numbers")},
        {"cannot create %1: %2", tr("cannot create %1: %2")},
        {"cannot use %1: %2", tr("cannot use %1: %2")},
        {"cannot write %1", tr("cannot write %1")},
        {"cannot add a certificate to store %1", tr("cannot add a certificate to store %1")},
        {"store %1 does not list the certificate added to it",
         tr("store %1 does not list the certificate added to it")},
        {"cannot sign and encrypt the received file", tr("cannot sign and encrypt the received file")},
        {"the GOST engine is not installed (Debian package libengine-gost-openssl)",
         tr("the GOST engine is not installed (Debian package libengine-gost-openssl)")},
        {"%1 is not empty; the demo needs a directory of its own",
         tr("%1 is not empty; the demo needs a directory of its own")},
        {"%1 is not a directory", tr("%1 is not a directory")},
    };
    for (const auto& [english, translated] : problems) {
        Captures captures;
        if (matches(english, text, 0, captures))
            return fillFrom(translated, std::span<const std::string_view>(captures.data(), 2));
    }
    return std::string(text);
}

std::string translatedProviderProblem(const std::string& problem)
{
    const std::string_view text(problem);
    if (text == "no GOST provider is installed")
        return tr("no GOST provider is installed");
    constexpr std::string_view several = "several GOST providers are installed, name one by --provider: ";
    if (text.starts_with(several))
        return fill(tr("several GOST providers are installed, name one by --provider: %1"),
                    {text.substr(several.size())});
    // "provider 'NAME' …: 'A', 'B'" (the list is "none" when there are none)
    constexpr std::string_view lead = "provider '";
    const std::pair<std::string_view, const char*> endings[] = {
        {"' is not in the provider list: ", tr("provider '%1' is not in the provider list: %2")},
        {"' names several providers: ", tr("provider '%1' names several providers: %2")},
    };
    if (!text.starts_with(lead))
        return problem;
    for (const auto& [ending, translated] : endings) {
        const std::size_t at = text.rfind(ending);
        if (at == std::string_view::npos || at < lead.size())
            continue;
        const std::string_view names = text.substr(at + ending.size());
        return fill(translated, {text.substr(lead.size(), at - lead.size()),
                                 names == "none" ? std::string_view(tr("none")) : names});
    }
    return problem;
}

std::string statusLine(std::string_view text, platform::ErrorCode code)
{
    return core::StatusText(translatedStatus(text), code, translatedSystemMessage);
}

}  // namespace korvelin::cli
