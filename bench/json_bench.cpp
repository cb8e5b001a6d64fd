// Cost of the JSON layer on a typical realtime frame: parse, read fields, serialise, and the
// conversion to channel values; and parsing what a catch-up parses: one frame's payload ("dseq")
// and an "offline.batch" payload of 200 stored frames (v1), with parseJson and with the SAX
// parser alone beside it.
#include "app/framework/json/json.h"
#include "app/framework/json/json_readers.h"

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

/// A catch-up frame as the stand-in service stores and relays it.
QByteArray catchUpFrame(int index) {
    return QStringLiteral(
               R"({"version":"2","event":"message.send","trace_id":"trace-%1","emitted_at":1767225600123,)"
               R"("chat_id":"cnv_8b4f2e","chat_type":"direct","seq":%1,"dseq":%1,"to":{"id":"cnv_8b4f2e","type":"direct"},)"
               R"("sender":{"id":"usr_bench_s07","type":"user"},"payload":{"message_id":"msg-bench-%2",)"
               R"("message_mode":"normal","message":{"body":{"fragments":[{"kind":"text","text":"Catching up on )"
               R"(what was missed"}]},"context":{"mentions":[],"reply":null}}}})")
        .arg(index)
        .arg(index, 6, 10, QLatin1Char('0'))
        .toUtf8();
}

/// What the "dseq" catch-up parses per frame: the frame reader takes the envelope from the text
/// and hands only the payload to parseJson.
const QByteArray kCatchUpPayload = ostrel::dumpJson(ostrel::parseJsonObject(catchUpFrame(4821))->at("payload"));

QByteArray offlineBatchPayload(int items) {
    QByteArray text = R"({"batch_id":17,"items":[)";
    for (int i = 0; i < items; ++i) text += (i ? "," : "") + catchUpFrame(i + 1);
    return text + R"(],"remaining":9800})";
}

const QByteArray kOfflineBatch200 = offlineBatchPayload(200);

enum class JsonReader { parseJson, saxOnly };

void BM_Parse(benchmark::State& state, const QByteArray& text, JsonReader reader) {
    for (auto _ : state) {
        auto parsed = reader == JsonReader::parseJson ? ostrel::parseJson(text)
                                                      : ostrel::json_readers::parseWithSax(text, nullptr);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK_CAPTURE(BM_Parse, catch_up_payload, kCatchUpPayload, JsonReader::parseJson);
BENCHMARK_CAPTURE(BM_Parse, catch_up_payload_sax, kCatchUpPayload, JsonReader::saxOnly);
BENCHMARK_CAPTURE(BM_Parse, offline_batch_200, kOfflineBatch200, JsonReader::parseJson);
BENCHMARK_CAPTURE(BM_Parse, offline_batch_200_sax, kOfflineBatch200, JsonReader::saxOnly);
BENCHMARK_CAPTURE(BM_Parse, frame_sax, kFrame, JsonReader::saxOnly);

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
