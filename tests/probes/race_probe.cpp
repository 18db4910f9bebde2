// A data race made on purpose, for the ThreadSanitizer build: inside a
// handler's long work, the work thread keeps writing a buffer while the
// window's thread copies it into a QByteArray, with nothing between the two
// that orders them. The copy is Qt's code (QByteArray's constructor calls
// memcpy from libQt6Core) on our thread, as each of the window's copies of a
// list's bytes is. ThreadSanitizer must report it, with the project's
// suppressions in place; tests/CMakeLists.txt checks that it does. Run
// without ThreadSanitizer, it prints how many bytes it copied and ends.
#include "platform/longwork.h"
#include "platform/runloop.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    TPlatform platform(argc, argv);
    std::vector<char> bytes(4096, 'a');
    // Relaxed on purpose: the flags only end the loops, and order nothing.
    std::atomic<bool> hasWritten{false};
    std::atomic<bool> isCopied{false};
    qsizetype copied = 0;

    QTimer copier;
    copier.setInterval(1);
    QObject::connect(&copier, &QTimer::timeout, [&] {
        if (!hasWritten.load(std::memory_order_relaxed) || isCopied.load(std::memory_order_relaxed))
            return;
        const QByteArray copy(bytes.data(), qsizetype(bytes.size()));
        copied = copy.size();
        isCopied.store(true, std::memory_order_relaxed);
    });
    copier.start();
    {
        const LongWork work;
        runAside([&] {
            while (!isCopied.load(std::memory_order_relaxed)) {
                for (char &b : bytes)
                    b = char(b + 1);
                hasWritten.store(true, std::memory_order_relaxed);
            }
        });
    }
    std::printf("copied %lld bytes\n", static_cast<long long>(copied));
    return 0;
}
