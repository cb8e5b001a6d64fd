// For a compiler without libFuzzer: replays every file of the corpus folders given, each also
// with a fixed set of mutations (bytes flipped, cut, repeated), so the sanitizers still watch
// more than the seeds.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void feed(const QByteArray& bytes) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::mt19937 random(20261216);
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const QFileInfoList entries = QDir(QString::fromLocal8Bit(argv[i])).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& entry : entries) {
            QFile file(entry.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray seed = file.readAll();
            ++files;
            feed(seed);
            for (int round = 0; round < 200 && !seed.isEmpty(); ++round) {
                QByteArray mutated = seed;
                const auto at = qsizetype(random() % std::uint32_t(seed.size()));
                switch (random() % 4) {
                case 0: mutated[at] = char(mutated[at] ^ (1 << (random() % 8))); break;
                case 1: mutated.truncate(at); break;
                case 2: mutated.insert(at, seed.mid(at, qsizetype(random() % 32))); break;
                case 3: mutated[at] = "0123456789{}[]\",:-eE."[random() % 21]; break;
                }
                feed(mutated);
            }
        }
    }
    std::printf("replayed %d corpus files with mutations\n", files);
    return files > 0 ? 0 : 1;
}
