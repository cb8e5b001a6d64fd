// Cost of the JSON layer on a typical realtime frame: parse, read fields, serialise, and the
// conversion to channel values.
#include "app/framework/json/json.h"

#include <benchmark/benchmark.h>

namespace {

const QByteArray kFrame = R"({"type":"message.send","trace_id":"7f0c2a1e-5b1d-4c39-9d5e-3f4a2b1c0d9e",
"emitted_at":1767225600123,"dseq":4821,"payload":{"message_id":"msg-01JH5Z3R8Q4W6X7Y8Z9A0B1C2D",
"conversation_id":"cnv_8b4f2e","sender":"usr_42","text":"Hello there, this is a normal chat message with a link https://example.org and an emoji 👋",
"fragments":[{"kind":"text","text":"Hello there"},{"kind":"mention","user_id":"usr_7","display":"@Mia"}],
"reply":null,"metadata":{"client_msg_id":"0d5e1f2a-3b4c-4d5e-8f70-1a2b3c4d5e6f"}}})";

void BM_ParseFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = ostrel::parseJson(kFrame);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * kFrame.size());
}
BENCHMARK(BM_ParseFrame);

void BM_ReadFields(benchmark::State& state) {
    const ostrel::Json frame = *ostrel::parseJson(kFrame);
    for (auto _ : state) {
        const ostrel::Json* payload = ostrel::jsonObject(frame, "payload");
        QString text = ostrel::jsonString(*payload, "text");
        auto seq = ostrel::jsonInt(frame, "dseq");
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(seq);
    }
}
BENCHMARK(BM_ReadFields);

void BM_DumpFrame(benchmark::State& state) {
    const ostrel::Json frame = *ostrel::parseJson(kFrame);
    for (auto _ : state) {
        QByteArray bytes = ostrel::dumpJson(frame);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_DumpFrame);

void BM_FrameToVariant(benchmark::State& state) {
    const ostrel::Json frame = *ostrel::parseJson(kFrame);
    for (auto _ : state) {
        QVariant v = ostrel::jsonToVariant(frame);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_FrameToVariant);

}  // namespace

BENCHMARK_MAIN();
