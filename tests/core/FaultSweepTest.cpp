// SPDX-License-Identifier: GPL-3.0-or-later
// Every platform call that signing and checking make, made to fail one at a time: the status text,
// the handles released, and the files on disk.

#include "core/check/CheckSignature.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/sign/SignAndEncrypt.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/FailingFileSystem.h"
#include "support/FailingMessageApi.h"
#include "support/FailingProviderApi.h"
#include "support/FailingStoreApi.h"
#include "support/FaultPlan.h"
#include "support/OpenSslPeer.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>

namespace korvelin::core {
namespace {

using test::FaultPlan;
using test::KeyFile;

struct Status {
    std::string text;
    platform::ErrorCode code = 0;
};

// What a fault in a call leads to, by the name of the outermost call it happens in.
struct Outcome {
    std::vector<std::string> texts;  // the status texts shown, in order
    bool systemDescription = false;  // the last text comes with a system error code
    // A fault here may change nothing: a name or a comparison of a certificate that would not have
    // matched anyway. Then the operation succeeds as without the fault.
    bool mayPassOver = false;
};

using OutcomeTable = std::map<std::string, Outcome>;

// The step a fault belongs to: the outermost call, except that the file calls a message call makes
// while it streams are steps of their own.
std::string stepOf(const std::string& callName)
{
    const std::string innermost = callName.substr(callName.rfind('>') + 1);
    if (innermost.rfind("files.", 0) == 0)
        return innermost;
    return callName.substr(0, callName.find('>'));
}

// Names and contents of the files of a folder.
std::map<std::string, std::string> folderContents(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        contents[entry.path().filename().string()] = test::readFile(entry.path());
    return contents;
}

test::IssuedCertificate issue(const test::CertificateFactory& factory, const std::string& commonName,
                              std::vector<std::uint8_t> serial)
{
    test::CertificateDraft draft;
    draft.subject = {{"CN", commonName}, {"O", "Корвелин тест"}};
    draft.serial = std::move(serial);
    return factory.issue(draft);
}

// Real stores, files and crypto behind the seams; the message service's own store calls go
// through the store seam too.
class FaultSweep : public testing::Test {
protected:
    test::TestStoreHome home;
    test::CertificateFactory factory;
    test::IssuedCertificate me = issue(factory, "Иванов Иван", {0x01, 0x23});
    test::IssuedCertificate colleague = issue(factory, "Сидорова Анна", {0x42});
    test::IssuedCertificate correspondent = issue(factory, "Петров Пётр", {0x00, 0xFF, 0x01});

    FaultPlan plan;
    platform::OpenSslProviderApi realProviders;
    platform::OpenSslStoreApi realStores;
    platform::PosixFileSystem realFiles;
    test::FailingProviderApi providers{realProviders};
    test::FailingStoreApi stores{realStores};
    test::FailingFileSystem files{realFiles};
    platform::OpenSslMessageApi realMessages{stores};
    test::FailingMessageApi messages{realMessages};
    platform::PlatformServices services{&providers, &stores, &files, &messages};

    test::TemporaryDirectory work;
    std::vector<Status> statuses;

    void SetUp() override
    {
        home.put("My", "1-me", me, KeyFile::plain);
        home.put("My", "2-colleague", colleague);
        home.put("AddressBook", "correspondent", correspondent, KeyFile::plain);
        providers.plan = &plan;
        stores.plan = &plan;
        files.plan = &plan;
        messages.plan = &plan;
    }

    StatusSink statusSink()
    {
        return [this](std::string_view text, platform::ErrorCode code) { statuses.push_back({std::string(text), code}); };
    }

    void expectEverythingReleased(const std::string& label)
    {
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U) << label;
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U) << label;
        EXPECT_EQ(platform::OpenSslProviderApi::liveContexts(), 0U) << label;
        EXPECT_EQ(platform::OpenSslMessageApi::liveMessages(), 0U) << label;
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U) << label;
    }

    struct Operation {
        std::function<void()> prepareDisk;  // puts the folder into its state before a run
        std::function<bool()> run;          // whether it succeeded
        std::function<void(const std::string& label)> expectSuccessOnDisk;
        std::function<void(const std::string& label)> expectReleased;
    };

    // Runs the operation once without a fault to learn its calls, then once for each call with
    // exactly that call failing. Returns the number of faults injected.
    int sweep(const char* operationName, const Operation& operation, const OutcomeTable& table)
    {
        operation.prepareDisk();
        plan.reset();
        statuses.clear();
        EXPECT_TRUE(operation.run()) << "the operation succeeds without a fault";
        const std::vector<FaultPlan::Call> calls = plan.calls();

        std::set<std::string> stepsReached;
        int injected = 0;
        int passedOver = 0;
        int failedChecks = 0;
        for (const FaultPlan::Call& call : calls) {
            const std::string label = call.name + " #" + std::to_string(call.number);
            const int failuresBefore = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            operation.prepareDisk();
            const auto before = folderContents(work.path());
            plan.failAt(call);
            statuses.clear();
            const bool succeeded = operation.run();
            EXPECT_TRUE(plan.injected()) << label;
            ++injected;

            const std::string step = stepOf(call.name);
            const auto expected = table.find(step);
            if (expected == table.end()) {
                ADD_FAILURE() << "no expected outcome for a fault in " << label;
                continue;
            }
            stepsReached.insert(step);
            const Outcome& outcome = expected->second;
            if (succeeded && outcome.mayPassOver) {
                ++passedOver;
                operation.expectSuccessOnDisk(label);
            } else {
                EXPECT_FALSE(succeeded) << label;
                std::vector<std::string> texts;
                for (const Status& status : statuses)
                    texts.push_back(status.text);
                EXPECT_EQ(texts, outcome.texts) << label;
                if (!statuses.empty()) {
                    EXPECT_EQ(statuses.back().code != 0, outcome.systemDescription) << label;
                }
                EXPECT_EQ(folderContents(work.path()), before) << label << ": the folder is as it was";
            }
            operation.expectReleased(label);
            if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failuresBefore)
                ++failedChecks;
        }
        for (const auto& [step, outcome] : table)
            EXPECT_TRUE(stepsReached.count(step)) << "no call of " << step << " was made to fail";
        std::cout << operationName << ": " << injected << " faults injected, " << injected - failedChecks
                  << " passed (" << passedOver << " of them changed nothing)\n";
        return injected;
    }
};

TEST_F(FaultSweep, Sign)
{
    const std::string in = (work / "in.txt").string();
    const std::string out = (work / "out.vq7").string();
    const auto listed = FillProviders(realProviders);
    ASSERT_FALSE(listed.empty());
    SignRequest request;
    request.inputName = in;
    request.outputName = out;
    request.providerName = listed.at(0).name;
    request.providerType = [type = listed.at(0).type] { return type; };
    request.signer = {0, "Иванов Иван", "Тестовый УЦ", "0123"};
    request.recipient = {7, "Петров Пётр", "Тестовый УЦ", "00FF01"};

    Operation operation;
    operation.prepareDisk = [&] {
        test::writeFile(in, "content");
        test::writeFile(out, "earlier output");
    };
    operation.run = [&] {
        SignAndEncrypt(request, services, statusSink());
        return statuses.size() == 1 && statuses[0].text == signedText;
    };
    operation.expectSuccessOnDisk = [&](const std::string& label) {
        EXPECT_EQ(test::readFile(in), "content") << label;
        EXPECT_NE(test::readFile(out), "earlier output") << label;
        EXPECT_EQ(folderContents(work.path()).size(), 2U) << label;
    };
    operation.expectReleased = [&](const std::string& label) { expectEverythingReleased(label); };

    const std::string openFailed = "Ошибка открытия \"" + in + "\".";
    const std::string notFound(certificateNotFoundText);
    const OutcomeTable table{
        {"files.fileSize", {{openFailed}}},
        {"files.openForReading", {{openFailed}}},
        {"files.read", {{"Ошибка чтения \"" + in + "\"."}}},
        {"stores.openCollection", {{"Не удалось открыть хранилище."}}},
        {"stores.openSystemStore", {{"Не удалось открыть хранилище."}}},
        {"stores.addStoreToCollection", {{"Не удалось добавить хранилище в коллекцию."}}},
        {"providers.acquireVerifyContext", {{std::string(providerFailedText)}}},
        {"stores.enumCertificates", {{notFound}}},
        {"stores.nameToString", {{notFound}, false, true}},
        {"stores.compareIntegerBlob", {{notFound}, false, true}},
        {"messages.signAndEncrypt", {{std::string(encryptFailedText)}, true}},
        {"files.createForReplacing", {{"Ошибка создания \"" + out + "\"."}}},
        {"files.write", {{"Ошибка записи в \"" + out + "\". Недостаточно места на диске."}}},
        {"files.commit", {{"Ошибка записи в \"" + out + "\". Недостаточно места на диске."}}},
    };
    EXPECT_GT(sweep("sign", operation, table), 20);
}

TEST_F(FaultSweep, Check)
{
    const std::string archive = test::zipArchive({{.name = "report.htm", .data = "<p>Протокол</p>", .method = 8}});
    // Signed by the correspondent, encrypted for me, by the real message service.
    std::string message;
    {
        platform::StoreHandle book = realStores.openSystemStore("AddressBook");
        platform::StoreHandle my = realStores.openSystemStore("My");
        platform::CertificateHandle signing = realStores.enumCertificates(*book, {});
        platform::CertificateHandle to = realStores.enumCertificates(*my, {});
        const auto gost = FillProviders(realProviders);
        ASSERT_FALSE(gost.empty());
        auto provider = AcquireProvider(realProviders, gost.at(0).name, gost.at(0).type);
        const platform::SignParameters sign{signing.get(), platform::gostR3411_94Oid, {signing.get()}};
        const platform::EncryptParameters encrypt{provider.get(), platform::gost28147Oid};
        const platform::CertificateContext* recipients[] = {to.get()};
        const platform::Bytes content(archive.begin(), archive.end());
        const auto made = realMessages.signAndEncrypt(sign, encrypt, recipients, content);
        ASSERT_TRUE(made);
        message.assign(made->begin(), made->end());
    }

    const std::string received = (work / "report.vq7").string();
    const std::string archivePath = (work / "report.zip").string();
    StoreSlots slots;
    std::vector<std::string> shown;

    Operation operation;
    operation.prepareDisk = [&] {
        test::writeFile(received, message);
        test::writeFile(archivePath, "the archive of an earlier check");
        shown.clear();
    };
    operation.run = [&] {
        const bool succeeded = CheckSignature(received, services, slots, statusSink(),
                                              [&](const std::string& path, const auto&) { shown.push_back(path); });
        EXPECT_EQ(succeeded, !shown.empty());
        return succeeded;
    };
    operation.expectSuccessOnDisk = [&](const std::string& label) {
        EXPECT_EQ(test::readFile(archivePath), archive) << label;
        EXPECT_EQ(test::readFile(received), message) << label;
    };
    operation.expectReleased = [&](const std::string& label) {
        expectEverythingReleased(label);
        for (const platform::StoreHandle& slot : slots)
            EXPECT_FALSE(slot) << label;
    };

    const std::string openFailed = "Ошибка открытия \"" + received + "\".";
    const std::string storesFailed(storesFailedText);
    const std::string signerNotFound(signerNotFoundText);
    const OutcomeTable table{
        {"files.fileSize", {{openFailed}}},
        {"files.openForReading", {{openFailed}}},
        {"files.read", {{"Ошибка чтения \"" + received + "\"."}}},
        {"stores.openCollection", {{"Не удалось открыть хранилище.", storesFailed}}},
        {"stores.openSystemStore", {{"Не удалось открыть хранилище.", storesFailed}}},
        {"stores.addStoreToCollection", {{"Не удалось добавить хранилище в коллекцию.", storesFailed}}},
        {"messages.decryptMessage", {{std::string(decryptFailedText)}, true}},
        {"messages.queryMessage", {{signerNotFound}, true}},
        {"messages.signerInfo", {{signerNotFound}, true}},
        {"messages.findSubjectCertificates", {{signerNotFound}, true}},
        {"messages.signerCount", {{signerNotFound}, true}},
        {"messages.verifyMessageSignature", {{std::string(verifyFailedText)}, true}},
        {"files.createForReplacing", {{"Ошибка открытия \"" + archivePath + "\"."}}},
        {"files.write", {{"Ошибка записи \"" + archivePath + "\". Недостаточно места на диске."}}},
        {"files.readBack", {{"Ошибка записи \"" + archivePath + "\". Отказано в доступе."}}},
        {"files.commit", {{"Ошибка записи \"" + archivePath + "\". Недостаточно места на диске."}}},
    };
    EXPECT_GT(sweep("check", operation, table), 20);
}

}  // namespace
}  // namespace korvelin::core
