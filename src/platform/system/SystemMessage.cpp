// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/SystemMessage.h"

#include "platform/system/Utf8.h"

#include <string_view>
#include <unordered_map>

namespace korvelin::platform {

namespace {

const std::unordered_map<ErrorCode, std::string_view>& messageTable()
{
    static const std::unordered_map<ErrorCode, std::string_view> table{
        {error::success, "Операция успешно завершена.\r\n"},
        {error::fileNotFound, "Не удается найти указанный файл.\r\n"},
        {error::pathNotFound, "Системе не удается найти указанный путь.\r\n"},
        {error::accessDenied, "Отказано в доступе.\r\n"},
        {error::invalidHandle, "Неверный дескриптор.\r\n"},
        {error::notEnoughMemory, "Недостаточно памяти для обработки команды.\r\n"},
        {error::invalidData, "Недопустимые данные.\r\n"},
        {error::writeFault, "Системе не удается произвести запись на устройство.\r\n"},
        {error::readFault, "Системе не удается произвести чтение с устройства.\r\n"},
        {error::sharingViolation,
         "Процесс не может получить доступ к файлу, так как этот файл занят другим процессом.\r\n"},
        {error::wrongDisk,
         "В устройство вставлен неправильный диск. Вставьте %2 (серийный номер тома: %3) в устройство %1.\r\n"},
        {error::handleEof, "Достигнут конец файла.\r\n"},
        {error::brokenPipe, "Канал был закрыт.\r\n"},
        {error::invalidParameter, "Параметр задан неверно.\r\n"},
        {error::diskFull, "Недостаточно места на диске.\r\n"},
        {error::insufficientBuffer, "Область данных, переданная системному вызову, слишком мала.\r\n"},
        {error::alreadyExists, "Невозможно создать файл, так как он уже существует.\r\n"},
        {error::fileTooLarge, "Размер файла превышает допустимое значение.\r\n"},
        {error::noMoreItems, "Дополнительные данные отсутствуют.\r\n"},
        {error::cancelled, "Операция была отменена пользователем.\r\n"},
        {error::badData, "Неправильные данные.\r\n"},
        {error::badSignature, "Неправильная подпись.\r\n"},
        {error::badAlgorithm, "Указан неправильный алгоритм.\r\n"},
        {error::badFlags, "Указан неправильный флаг.\r\n"},
        {error::noKey, "Ключ не существует.\r\n"},
        {error::badKeyset, "Набор ключей не существует.\r\n"},
        {error::providerTypeNotDefined, "Тип поставщика не определен.\r\n"},
        {error::keysetNotDefined, "Набор ключей не определен.\r\n"},
        {error::providerLoadFailed, "Не удалось загрузить или инициализировать библиотеку поставщика.\r\n"},
        {error::internalFailure, "Внутренняя ошибка.\r\n"},
        {error::unknownAlgorithm, "Неизвестный алгоритм шифрования.\r\n"},
        {error::hashValue, "Значение хеша неверно.\r\n"},
        {error::invalidMessageType, "Неверный тип криптографического сообщения.\r\n"},
        {error::invalidIndex, "Недопустимый индекс.\r\n"},
        {error::signerNotFound, "Подписавший не найден.\r\n"},
        {error::badEncode, "Ошибка при кодировании.\r\n"},
        {error::notFound, "Объект или свойство не найдено.\r\n"},
        {error::unexpectedMessageType, "Неожиданный тип криптографического сообщения.\r\n"},
        {error::noKeyProperty, "Не удается найти закрытый ключ сертификата.\r\n"},
        {error::noDecryptCertificate,
         "Не удается найти сертификат и закрытый ключ для расшифровки.\r\n"},
        {error::noSigner, "Сообщение не содержит подписавшего.\r\n"},
        {error::asn1EndOfData, "ASN1: неожиданный конец данных.\r\n"},
        {error::asn1Corrupt, "ASN1: повреждённые данные.\r\n"},
        {error::asn1BadTag, "ASN1: неверный тег.\r\n"},
        {error::wrongPassword, "Неверный пароль закрытого ключа.\r\n"},
    };
    return table;
}

bool hasInsertionPoint(std::string_view text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9')
            return true;
    }
    return false;
}

}  // namespace

SystemMessage formatSystemMessage(ErrorCode code, std::size_t bufferSize)
{
    const auto& table = messageTable();
    const auto entry = table.find(code);
    if (entry == table.end() || hasInsertionPoint(entry->second))
        return {};
    const std::size_t length = utf8::characterCount(entry->second);
    if (length + 1 > bufferSize)
        return {};
    return {length, std::string(entry->second)};
}

}  // namespace korvelin::platform
