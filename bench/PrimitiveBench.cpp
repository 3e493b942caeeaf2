// SPDX-License-Identifier: GPL-3.0-or-later
// korvelin-bench-primitives: the throughput of the GOST primitives the jobs are made of, as the
// engine provides them: GOST R 34.11-94 hashing, GOST 28147-89 encryption (CFB with key meshing,
// the content cipher of our messages), one GOST R 34.10-2001 signature and one key transport; and
// our own hash and CFB beside them, a row for every kernel this CPU runs, the chosen one marked;
// Kuznyechik and Magma in CTR-ACPKM and their OMAC, the engine's and ours; and GOST R 34.11-2012,
// the engine's and ours with each of its kernels.

// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "EvpLoops.h"

#include "platform/gost/CtrAcpkm.h"
#include "platform/gost/Gost28147.h"
#include "platform/gost/Gost3411_94.h"
#include "platform/gost/Streebog.h"
#include "platform/gost/Omac.h"
#include "platform/openssl/GostEngine.h"
#include "platform/openssl/OpenSslPointers.h"
#include "support/CertificateFactory.h"

#include <benchmark/benchmark.h>
#include <openssl/engine.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <string>
#include <vector>

namespace {

using korvelin::platform::EvpPkeyCtxPtr;
using korvelin::platform::EvpPkeyPtr;
using korvelin::platform::GostEngine;

using korvelin::bench::CipherPass;

// Throws when the generator fails, so a benchmark does not go on with a buffer left at zero. The
// count goes to RAND_bytes as an int and so must fit in one; the largest request here is 1 << 20
// bytes.
std::vector<std::uint8_t> randomBytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return bytes;
}

// Activation comes before the lookup because the lookup goes by OID through OpenSSL's own table of
// digests, not through the engine pointer. The result is null if no digest is registered under
// that OID, and Hash tests for it.
const EVP_MD* gostHash()
{
    GostEngine::activate();
    return EVP_get_digestbynid(OBJ_txt2nid("1.2.643.2.2.9"));
}

// Unlike gostHash, this asks the engine itself for the cipher and gives null when activation
// yields no engine. Encrypt and Decrypt turn a null into a skipped row.
const EVP_CIPHER* gostCipher()
{
    ENGINE* engine = GostEngine::activate();
    return engine ? ENGINE_get_cipher(engine, OBJ_txt2nid("1.2.643.2.2.21")) : nullptr;
}

// The key is made on the first call and kept in a function-local static, so Sign and KeyTransport
// share one key pair. The static owns it: callers borrow the pointer and must not free it.
const EVP_PKEY* gostKey()
{
    static const EvpPkeyPtr key = [] {
        GostEngine::activate();
        return korvelin::test::CertificateFactory::generateKey(korvelin::test::KeyKind::gost2001);
    }();
    return key.get();
}

// An engine cipher row: a buffer of the row's size, a random 256-bit key and a 64-bit IV.
void runEngineCipher(benchmark::State& state, const CipherPass& pass)
{
    // range(0) is the value given to Arg at registration, here 1 << 20, or 1,048,576 bytes. Data,
    // key and IV are drawn before runCipher is entered, so the random generator is not part of
    // what it measures.
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    const auto key = randomBytes(32);
    const auto iv = randomBytes(8);
    korvelin::bench::runCipher(state, pass, data, key, iv);
}

void Hash(benchmark::State& state)
{
    const EVP_MD* md = gostHash();
    if (md == nullptr) {
        // SkipWithError only marks the row as failed and does not leave the function, so the
        // return is needed to keep a null digest from reaching runDigest.
        state.SkipWithError("no GOST R 34.11-94");
        return;
    }
    // The temporary buffer is filled before runDigest starts and lives until the call returns, so
    // it outlasts the whole measured run.
    korvelin::bench::runDigest(state, md, randomBytes(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(Hash)->Name("GOST R 34.11-94 hash")->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void Encrypt(benchmark::State& state)
{
    const EVP_CIPHER* cipher = gostCipher();
    if (cipher == nullptr) {
        state.SkipWithError("no GOST 28147-89");
        return;
    }
    runEngineCipher(state, { .cipher = cipher, .encrypt = true });
}
BENCHMARK(Encrypt)->Name("GOST 28147-89 CFB, key meshing")->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void Decrypt(benchmark::State& state)
{
    const EVP_CIPHER* cipher = gostCipher();
    if (cipher == nullptr) {
        state.SkipWithError("no GOST 28147-89");
        return;
    }
    // The input is random bytes rather than real ciphertext. CFB has no padding and no integrity
    // check, so any bytes decrypt at the same cost.
    runEngineCipher(state, { .cipher = cipher, .encrypt = false });
}
BENCHMARK(Decrypt)->Name("GOST 28147-89 CFB decryption, key meshing")->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Our own primitives, a row for every kernel this CPU runs, labelled with the kernel's name and
// whether the process chose it.
template <typename KernelType> void labelKernel(benchmark::State& state, const KernelType& kernel, const KernelType& chosen)
{
    // The chosen kernel is recognised by its name, not by its address, so names must differ
    // between kernels of one type or several rows would carry the mark.
    state.SetLabel(std::string(kernel.name) + (kernel.name == chosen.name ? ", chosen" : ""));
    // Called after the timing loop, when the iteration count is final: 100 iterations over 1 MiB
    // report 104,857,600 bytes, from which the library derives the rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void OurHash(benchmark::State& state, const korvelin::gost::HashKernel& kernel)
{
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A new object for each iteration gives every pass the same starting state. Its
        // construction and final() are therefore timed along with update(), a small share at 1
        // MiB.
        korvelin::gost::Gost3411_94 hash(korvelin::gost::cryptoProHashParameters(), kernel);
        hash.update(data);
        auto digest = hash.final();
        benchmark::DoNotOptimize(digest);
    }
    labelKernel(state, kernel, korvelin::gost::chosenHashKernel());
}

// One body serves both directions, and the kernel's type picks the direction at compile time: a
// CfbEncryptionKernel runs CfbEncryptor, any other type runs CfbDecryptor. registerOurKernels
// instantiates it with CfbEncryptionKernel and BlockKernel.
template <typename KernelType> void OurCfb(benchmark::State& state, const KernelType& kernel)
{
    auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    korvelin::gost::Key key;
    korvelin::gost::Iv iv;
    // One draw covers both values: the first key.size() bytes become the key and the iv.size()
    // bytes after them the IV.
    const auto keyBytes = randomBytes(key.size() + iv.size());
    std::copy_n(keyBytes.begin(), key.size(), key.begin());
    std::copy_n(keyBytes.begin() + key.size(), iv.size(), iv.begin());
    const auto& parameters = korvelin::gost::cryptoProA();
    for (auto _ : state) {
        if constexpr (std::is_same_v<KernelType, korvelin::gost::CfbEncryptionKernel>) {
            korvelin::gost::CfbEncryptor encryptor(parameters, key, iv, kernel);
            // Works in place, so the output of one iteration is the input of the next. The
            // contents change from pass to pass but the length does not, and key and IV start
            // afresh with each new encryptor.
            encryptor.encrypt(data, data);
        } else {
            korvelin::gost::CfbDecryptor decryptor(parameters, key, iv, kernel);
            decryptor.decrypt(data, data);
        }
        benchmark::DoNotOptimize(data.data());
    }
    // labelKernel takes both kernels as the same type, so each direction has to be compared with
    // the chosen kernel of its own kind. The compile-time branch keeps the mismatched call from
    // being compiled.
    if constexpr (std::is_same_v<KernelType, korvelin::gost::CfbEncryptionKernel>)
        labelKernel(state, kernel, korvelin::gost::chosenCfbEncryptionKernel());
    else
        labelKernel(state, kernel, korvelin::gost::chosenBlockKernel());
}

// These rows are registered at run time because the lists of kernels are known only then, while
// the BENCHMARK macro needs its rows fixed in the source.
void registerOurKernels()
{
    // The lambda is generic because the three loops pass functions and kernels of different types.
    // A kernel named "x" gives a row called "ours: GOST R 34.11-94 hash [x]".
    const auto row = [](const std::string& primitive, std::string_view kernel, auto run, const auto& kernelRef) {
        benchmark::RegisterBenchmark((primitive + " [" + std::string(kernel) + "]").c_str(), run, kernelRef)
            ->Arg(1 << 20)
            ->Unit(benchmark::kMillisecond);
    };
    for (const auto& kernel : korvelin::gost::hashKernels())
        row("ours: GOST R 34.11-94 hash", kernel.name, OurHash, kernel);
    for (const auto& kernel : korvelin::gost::cfbEncryptionKernels())
        row("ours: GOST 28147-89 CFB, key meshing", kernel.name, OurCfb<korvelin::gost::CfbEncryptionKernel>, kernel);
    for (const auto& kernel : korvelin::gost::blockKernels())
        row("ours: GOST 28147-89 CFB decryption, key meshing", kernel.name, OurCfb<korvelin::gost::BlockKernel>, kernel);
}

// CTR-ACPKM with the sections of key containers and CMS: 256 KiB for Kuznyechik, 8 KiB for Magma.
template <bool kuznyechik> void EngineCtrAcpkm(benchmark::State& state)
{
    GostEngine::activate();
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(kuznyechik ? "kuznyechik-ctr-acpkm" : "magma-ctr-acpkm");
    if (cipher == nullptr) {
        state.SkipWithError("no CTR-ACPKM in the engine");
        return;
    }
    // The 1 MiB buffer is as long as 4 sections of 256 KiB for Kuznyechik and 128 sections of 8
    // KiB for Magma, so the cost of changing keys weighs far more in the Magma row.
    runEngineCipher(state,
        { .cipher = cipher, .encrypt = true, .keyMeshing = kuznyechik ? 256 * 1024 : 8 * 1024, .finish = false });
}
BENCHMARK(EngineCtrAcpkm<true>)->Name("Kuznyechik CTR-ACPKM")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineCtrAcpkm<false>)->Name("Magma CTR-ACPKM")->Arg(1 << 20)->Unit(benchmark::kMillisecond);

template <typename Cipher>
void OurCtrAcpkm(benchmark::State& state, const typename Cipher::Kernels& kernels = Cipher::chosenKernels())
{
    auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    korvelin::gost::Key key;
    // The 8 bytes drawn beyond the key are the room for the IV, so ivSize must not exceed 8: a
    // span built from a pointer and a length does not check what lies behind it.
    const auto keyBytes = randomBytes(key.size() + 8);
    std::copy_n(keyBytes.begin(), key.size(), key.begin());
    // The span only points into keyBytes, which must stay alive and unchanged until the loop has
    // ended.
    const std::span<const std::uint8_t, korvelin::gost::CtrAcpkm<Cipher>::ivSize> iv(
        keyBytes.data() + key.size(), korvelin::gost::CtrAcpkm<Cipher>::ivSize);
    // Chosen by block size: 16 bytes gives 262,144 and anything else 8,192. These must stay equal
    // to the values in EngineCtrAcpkm, or the two rows no longer measure the same work.
    const std::size_t section = Cipher::blockSize == 16 ? 256 * 1024 : 8 * 1024;
    for (auto _ : state) {
        // Building the object inside the loop starts each pass again from the first key and IV, so
        // every iteration covers the same run of sections.
        korvelin::gost::CtrAcpkm<Cipher> ctr(key, iv, section, kernels);
        ctr.apply(data, data);
        benchmark::DoNotOptimize(data.data());
    }
    // No label is set here; rows for a particular kernel set carry its name in the row name, which
    // registerCipherKernels builds.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// BENCHMARK needs a function that takes only the state, and a default argument does not change a
// function's type. This wrapper makes the call in which the default, the chosen kernels, is filled
// in.
template <typename Cipher> void OurChosenCtrAcpkm(benchmark::State& state)
{
    OurCtrAcpkm<Cipher>(state);
}
BENCHMARK(OurChosenCtrAcpkm<korvelin::gost::Kuznyechik>)
    ->Name("ours: Kuznyechik CTR-ACPKM")
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OurChosenCtrAcpkm<korvelin::gost::Magma>)
    ->Name("ours: Magma CTR-ACPKM")
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// GOST R 34.11-2012: the engine's, then ours with each kernel this CPU runs (the second argument the
// digest size in bytes, the third 0 for the portable kernel, 1 for the vector one).
void EngineStreebog(benchmark::State& state)
{
    // The digest is requested from the engine directly, and a null engine is carried through as a
    // null digest, so one check covers both failures. A second argument of 32 selects the 256-bit
    // hash; any other value selects the 512-bit one.
    ENGINE* engine = GostEngine::activate();
    const EVP_MD* md = engine == nullptr ? nullptr
        : ENGINE_get_digest(engine, state.range(1) == 32 ? NID_id_GostR3411_2012_256 : NID_id_GostR3411_2012_512);
    if (md == nullptr) {
        state.SkipWithError("no GOST R 34.11-2012");
        return;
    }
    korvelin::bench::runDigest(state, md, randomBytes(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(EngineStreebog)
    ->Name("GOST R 34.11-2012 hash")
    ->Args({ 1 << 20, 32 })
    ->Args({ 1 << 20, 64 })
    ->Unit(benchmark::kMillisecond);

void OurStreebog(benchmark::State& state)
{
    // The portable kernel comes as a reference and so always exists, while the vector one comes as
    // a pointer that may be null. The check below turns that null into a skipped row before the
    // kernel is dereferenced.
    const korvelin::gost::StreebogKernel* kernel
        = state.range(2) == 0 ? &korvelin::gost::portableStreebogKernel() : korvelin::gost::avx512StreebogKernel();
    if (kernel == nullptr) {
        state.SkipWithError("this CPU cannot run the vector kernel");
        return;
    }
    const auto size = state.range(1) == 32 ? korvelin::gost::StreebogSize::bits256
                                           : korvelin::gost::StreebogSize::bits512;
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    // Sized for the longer digest. final() is handed only the first digestSize() bytes, so one
    // array serves both variants.
    std::array<std::uint8_t, 64> digest {};
    for (auto _ : state) {
        korvelin::gost::Streebog hash(size, *kernel);
        hash.update(data);
        hash.final(std::span(digest).first(hash.digestSize()));
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetLabel(std::string(kernel->name));
}
BENCHMARK(OurStreebog)
    ->Name("ours: GOST R 34.11-2012 hash")
    ->Args({ 1 << 20, 32, 0 })
    ->Args({ 1 << 20, 32, 1 })
    ->Args({ 1 << 20, 64, 0 })
    ->Args({ 1 << 20, 64, 1 })
    ->Unit(benchmark::kMillisecond);

// The context is created and initialised once, outside the loop, so the row measures signing
// alone, without the setup that KeyTransport includes on purpose.
void Sign(benchmark::State& state)
{
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(gostKey()), nullptr));
    if (!context || EVP_PKEY_sign_init(context.get()) != 1) {
        state.SkipWithError("no GOST R 34.10-2001 signing");
        return;
    }
    // Random bytes take the place of a message digest: 32 bytes is the length of a 256-bit hash,
    // and no hashing is counted in this row.
    const auto digest = randomBytes(32);
    unsigned char signature[128];
    for (auto _ : state) {
        // The length is both input and output: it goes in as the room available, 128, and comes
        // back as the size written, 64 for this algorithm. Without the reset the next call would
        // be told of less room.
        std::size_t length = sizeof signature;
        if (EVP_PKEY_sign(context.get(), signature, &length, digest.data(), digest.size()) != 1) {
            state.SkipWithError("signing failed");
            break;
        }
        benchmark::DoNotOptimize(signature);
    }
}
BENCHMARK(Sign)->Name("GOST R 34.10-2001 signature")->Unit(benchmark::kMicrosecond);

void KeyTransport(benchmark::State& state)
{
    const auto sessionKey = randomBytes(32);
    std::vector<std::uint8_t> wrapped(512);
    for (auto _ : state) {
        // A fresh context each time, as each message makes one for its recipient.
        EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(gostKey()), nullptr));
        // Reset for the same reason as in Sign: the call replaces the capacity of 512 with the
        // size of the wrapped key.
        std::size_t length = wrapped.size();
        // The order of the tests matters: a null context stops the chain before it can be passed
        // to the init call, and encryption runs only after init has succeeded.
        if (!context || EVP_PKEY_encrypt_init(context.get()) != 1
            || EVP_PKEY_encrypt(context.get(), wrapped.data(), &length, sessionKey.data(), sessionKey.size()) != 1) {
            state.SkipWithError("key transport failed");
            break;
        }
        benchmark::DoNotOptimize(wrapped.data());
    }
}
BENCHMARK(KeyTransport)->Name("GOST R 34.10-2001 key transport")->Unit(benchmark::kMicrosecond);

// The OMAC of the CTR-ACPKM-OMAC content: one chain, each block waiting for the one before.
template <bool kuznyechik> void EngineOmac(benchmark::State& state)
{
    GostEngine::activate();
    const EVP_MD* md = EVP_get_digestbyname(kuznyechik ? "kuznyechik-mac" : "magma-mac");
    // One context is reused for all iterations and freed on every path out of the function, the
    // early return included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (md == nullptr || !context) {
        state.SkipWithError("no OMAC in the engine");
        return;
    }
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    // Not const, because EVP_MD_CTX_ctrl takes its argument as a plain void pointer.
    auto key = randomBytes(32);
    // The engine's EVP_MD_CTRL_SET_KEY, which no OpenSSL header names.
    constexpr int setKey = EVP_MD_CTRL_ALG_CTRL + 4;
    unsigned char mac[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int size = 0;
        // The steps depend on their order: init selects the algorithm, the control call then hands
        // it the key, and only after that may data follow. The key is set anew in each pass, so
        // its setup is timed, as it is in OurOmac. The control call signals success with a
        // positive value, hence the different comparison.
        if (EVP_DigestInit_ex(context.get(), md, nullptr) != 1
            || EVP_MD_CTX_ctrl(context.get(), setKey, static_cast<int>(key.size()), key.data()) <= 0
            || EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1
            || EVP_DigestFinal_ex(context.get(), mac, &size) != 1) {
            state.SkipWithError("OMAC failed");
            break;
        }
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(EngineOmac<true>)->Name("Kuznyechik OMAC")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineOmac<false>)->Name("Magma OMAC")->Arg(1 << 20)->Unit(benchmark::kMillisecond);

template <typename Cipher>
void OurOmac(benchmark::State& state, const typename Cipher::Kernels& kernels = Cipher::chosenKernels())
{
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    korvelin::gost::Key key;
    const auto keyBytes = randomBytes(key.size());
    std::copy_n(keyBytes.begin(), key.size(), key.begin());
    for (auto _ : state) {
        // The key setup and a fresh chain belong to each iteration, which matches the work done
        // per pass in EngineOmac.
        korvelin::gost::Omac<Cipher> omac(key, kernels);
        omac.update(data);
        const auto mac = omac.final();
        benchmark::DoNotOptimize(mac.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Needed for the same reason as OurChosenCtrAcpkm: it supplies the default kernels that the macro
// could not.
template <typename Cipher> void OurChosenOmac(benchmark::State& state)
{
    OurOmac<Cipher>(state);
}
BENCHMARK(OurChosenOmac<korvelin::gost::Kuznyechik>)->Name("ours: Kuznyechik OMAC")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(OurChosenOmac<korvelin::gost::Magma>)->Name("ours: Magma OMAC")->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// CTR-ACPKM and OMAC on each set of kernels of the cipher (Magma's run on GOST 28147-89's block
// and CFB kernels).
template <typename Cipher> void registerCipherKernels(const std::string& cipher)
{
    const std::string chosen = Cipher::chosenKernels().name();
    for (const typename Cipher::Kernels& kernels : Cipher::everyKernels()) {
        // For a set named "x" that is the chosen one, the suffix is " [x, chosen]" and the row
        // reads "ours: Magma OMAC [x, chosen]". The mark goes into the name because the functions
        // run here set no label.
        const std::string name = " [" + kernels.name() + (kernels.name() == chosen ? ", chosen" : "") + "]";
        // The kernel set is passed explicitly, since default arguments are lost when a function is
        // called through a pointer.
        benchmark::RegisterBenchmark(("ours: " + cipher + " CTR-ACPKM" + name).c_str(), OurCtrAcpkm<Cipher>, kernels)
            ->Arg(1 << 20)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ours: " + cipher + " OMAC" + name).c_str(), OurOmac<Cipher>, kernels)
            ->Arg(1 << 20)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

// The rows of the BENCHMARK macros are registered before main starts; the ones that depend on the
// kernels must be added before RunSpecifiedBenchmarks, which runs only what is registered by then.
// Initialize removes the flags it knows from argv, so whatever is left counts as unrecognised and
// ends the program with 1 before anything is measured.
int main(int argc, char** argv)
{
    registerOurKernels();
    registerCipherKernels<korvelin::gost::Kuznyechik>("Kuznyechik");
    registerCipherKernels<korvelin::gost::Magma>("Magma");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
