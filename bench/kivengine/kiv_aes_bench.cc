// AesEncrypt/AesDecrypt (derivation, padding, validation) against the bare
// mbed TLS AES-CBC and AES-CTR calls on the same data, 1 KiB and 1 MiB.
// Run: kiv_aes_bench --benchmark_counters_tabular=true
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <mbedtls/aes.h>

#include "kiv/kiv_engine.h"

namespace {

// Measures the throughput of AesEncrypt and AesDecrypt and of the bare mbed TLS calls that do the
// same kind of cipher work. The first two arguments of each benchmark are the byte count and the
// cipher type, 1 to 4, which KeyBits and IsCbc translate into a key size and mode for the bare
// calls. Separate benchmarks time each side alone, while BM_PairedRatio times both in every
// iteration and reports their ratio. Keys, input data and the ciphertext for decryption are
// prepared before the timing loops.
std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 131 + 7);
  return d;
}

// Sets a key only while none is reported valid, so every benchmark that uses the wrapper can call
// this first, whichever of them run and in whatever order.
void InstallKey() {
  if (GetKlKeyIsValid() == 0) SetFakeKlKey(1, 2);
}

// With IsCbc this gives the bare calls their four variants: type 1 is CBC with 128 bits, 2 CBC
// with 256, 3 CTR with 128 and 4 CTR with 256.
unsigned KeyBits(uint32_t type) { return type == 1 || type == 3 ? 128 : 256; }
bool IsCbc(uint32_t type) { return type <= 2; }

void BM_AesEncrypt(benchmark::State& state) {
  InstallKey();
  const uint32_t type = static_cast<uint32_t>(state.range(1));
  const std::vector<uint8_t> in = Data(static_cast<size_t>(state.range(0)));
  // One AES block more than the input leaves room for padding: 1,024 bytes of input get a
  // 1,040-byte buffer.
  std::vector<uint8_t> out(in.size() + 16);
  for (auto _ : state) {
    const int32_t r = AesEncrypt(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                 static_cast<int32_t>(out.size()), type);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  // Counts the plaintext size per call, without any padding, so wrapper and bare results are on
  // the same scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_AesDecrypt(benchmark::State& state) {
  InstallKey();
  const uint32_t type = static_cast<uint32_t>(state.range(1));
  const std::vector<uint8_t> plain = Data(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> in(plain.size() + 16);
  // Encrypted once, outside the loop. The returned length n, not the buffer size, is what
  // AesDecrypt gets as its input length.
  const int32_t n = AesEncrypt(plain.data(), static_cast<int32_t>(plain.size()), in.data(),
                               static_cast<int32_t>(in.size()), type);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    const int32_t r = AesDecrypt(in.data(), n, out.data(), static_cast<int32_t>(out.size()), type);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The bare library call on a ready key schedule: the floor for the wrapper.
void RawCrypt(benchmark::State& state, int mode) {
  const uint32_t type = static_cast<uint32_t>(state.range(1));
  const std::vector<uint8_t> in = Data(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(in.size());
  uint8_t key[32];
  // AES does the same rounds for any key value, so a constant will do. A 128-bit type reads only
  // the first 16 of these bytes.
  memset(key, 0x42, sizeof(key));
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  // CTR makes its key stream with the forward cipher in both directions, so only CBC decryption
  // needs the decryption schedule.
  if (mode == MBEDTLS_AES_DECRYPT && IsCbc(type)) {
    mbedtls_aes_setkey_dec(&aes, key, KeyBits(type));
  } else {
    mbedtls_aes_setkey_enc(&aes, key, KeyBits(type));
  }
  for (auto _ : state) {
    // The library updates the IV or counter in place, so each iteration starts with a new zeroed
    // one.
    uint8_t iv[16] = {};
    int r;
    if (IsCbc(type)) {
      // CBC here adds no padding and accepts only whole 16-byte blocks; 1 KiB and 1 MiB both
      // qualify.
      r = mbedtls_aes_crypt_cbc(&aes, mode, in.size(), iv, in.data(), out.data());
    } else {
      // Offset 0 means no key stream is left over from an earlier call, so stream is written
      // before it is read and needs no initial value.
      size_t off = 0;
      uint8_t stream[16];
      r = mbedtls_aes_crypt_ctr(&aes, in.size(), &off, iv, stream, in.data(), out.data());
    }
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  mbedtls_aes_free(&aes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RawEncrypt(benchmark::State& state) { RawCrypt(state, MBEDTLS_AES_ENCRYPT); }
// The input is the plain test pattern, not real ciphertext. Neither CBC nor CTR checks its input,
// so the same blocks are processed either way.
void BM_RawDecrypt(benchmark::State& state) { RawCrypt(state, MBEDTLS_AES_DECRYPT); }

// Wrapper and bare call alternately on the same data, each timed on its own,
// so that load from other processes hits both alike. The counter
// "wrapper_vs_raw" is the wrapper's throughput as a fraction of the bare call's.
void BM_PairedRatio(benchmark::State& state) {
  InstallKey();
  const uint32_t type = static_cast<uint32_t>(state.range(1));
  const bool encrypt = state.range(2) != 0;
  const std::vector<uint8_t> plain = Data(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> ct(plain.size() + 16);
  const int32_t n = AesEncrypt(plain.data(), static_cast<int32_t>(plain.size()), ct.data(),
                               static_cast<int32_t>(ct.size()), type);
  std::vector<uint8_t> out(ct.size());
  uint8_t key[32];
  memset(key, 0x42, sizeof(key));
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  const int mode = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
  if (!encrypt && IsCbc(type)) {
    mbedtls_aes_setkey_dec(&aes, key, KeyBits(type));
  } else {
    mbedtls_aes_setkey_enc(&aes, key, KeyBits(type));
  }
  const std::vector<uint8_t>& rawIn = encrypt ? plain : ct;
  // For decryption the bare call gets the wrapper's ciphertext length, padding included, so both
  // work through the same bytes. The keys differ, so the bare output is not the plaintext, which
  // does not matter for timing.
  const size_t rawLength = encrypt ? plain.size() : static_cast<size_t>(n);
  double wrapperSeconds = 0;
  double rawSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int32_t r = encrypt ? AesEncrypt(plain.data(), static_cast<int32_t>(plain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), type)
                        : AesDecrypt(ct.data(), n, out.data(), static_cast<int32_t>(out.size()), type);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    // Ends the wrapper's span and starts the bare call's, so setting up the IV counts toward the
    // bare side.
    auto t1 = std::chrono::steady_clock::now();
    uint8_t iv[16] = {};
    if (IsCbc(type)) {
      r = mbedtls_aes_crypt_cbc(&aes, mode, rawLength, iv, rawIn.data(), out.data());
    } else {
      size_t off = 0;
      uint8_t stream[16];
      r = mbedtls_aes_crypt_ctr(&aes, rawLength, &off, iv, stream, rawIn.data(), out.data());
    }
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    wrapperSeconds += std::chrono::duration<double>(t1 - t0).count();
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  mbedtls_aes_free(&aes);
  // A ratio of summed times, so long iterations weigh more. With 2.0 s bare and 2.5 s wrapped it
  // is 0.8; below 1 the wrapper is slower. The time the benchmark itself reports covers both
  // calls.
  state.counters["wrapper_vs_raw"] = wrapperSeconds > 0 ? rawSeconds / wrapperSeconds : 0;
}

// Registers 2 * 4 * 2 = 16 cases. The order size, type, encrypt must match range(0), range(1) and
// range(2) in BM_PairedRatio.
void PairedArgs(benchmark::internal::Benchmark* b) {
  for (int64_t encrypt : {1, 0}) {
    for (int64_t type = 1; type <= 4; ++type) {
      for (int64_t size : {int64_t{1024}, int64_t{1} << 20}) b->Args({size, type, encrypt});
    }
  }
  b->ArgNames({"bytes", "type", "encrypt"});
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t type = 1; type <= 4; ++type) {
    for (int64_t size : {int64_t{1024}, int64_t{1} << 20}) b->Args({size, type});
  }
  b->ArgNames({"bytes", "type"});
}

BENCHMARK(BM_AesEncrypt)->Apply(Sizes);
BENCHMARK(BM_RawEncrypt)->Apply(Sizes);
BENCHMARK(BM_AesDecrypt)->Apply(Sizes);
BENCHMARK(BM_RawDecrypt)->Apply(Sizes);
BENCHMARK(BM_PairedRatio)->Apply(PairedArgs);

}  // namespace

BENCHMARK_MAIN();
