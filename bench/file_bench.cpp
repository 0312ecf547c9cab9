// Files: the file service's buffered streams against stdio (default buffering) and against
// plain write(2)/read(2) with the same piece sizes; its compressed streams against zlib's gz*
// functions doing the same work (level 9, filtered strategy, as the deflate filter uses).
// Every run records nanoseconds per byte; the table after the run gives ratios to stdio and
// to gz*.
#include "peers.h"

#include "tarncore/file.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A multiple of every piece size the plain benchmarks use (1, 64 and 65536), so each loop ends on
// a whole piece: 1600 pieces of 64 KiB.
constexpr std::size_t kPlainBytes = 100u << 20;       // 100 MB
// Dividing by this smaller count in record keeps the nanoseconds per byte comparable with the 100
// MB runs.
constexpr std::size_t kSyscallOneByteBytes = 4u << 20;  // 1-byte system calls: a smaller file, same ns/byte
// A prefix of the payload, so data + at stays inside it; it is 4096 pieces of kCompressedPiece
// uncompressed bytes.
constexpr std::size_t kCompressedBytes = 16u << 20;

// The process id keeps parallel runs apart, and an unset or empty TMPDIR falls back to /tmp; the
// same name always gives the same path, which readFile's exit handler relies on.
std::string benchFile(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/tarncore-bench-" + std::to_string(getpid()) + "-" + name;
}

// Text that compresses about as well as a document does.
const std::vector<char>& payload()
{
    // Built once on first use and shared by every benchmark; the loop may overshoot by part of a
    // line, which the resize cuts back to exactly kPlainBytes.
    static const std::vector<char> bytes = [] {
        std::vector<char> b;
        b.reserve(kPlainBytes);
        for (unsigned i = 0; b.size() < kPlainBytes; ++i) {
            std::string line = "layer " + std::to_string(i) + " colour " + std::to_string(i * 2654435761u % 16777216) + "\n";
            b.insert(b.end(), line.begin(), line.end());
        }
        b.resize(kPlainBytes);
        return b;
    }();
    return bytes;
}

// Each call creates a new service object.
CV_Ptr<CVI_FileService> files() { return CV_Create<CVI_FileService>(CV_CLSID_FileService); }

// The label is the workload key, so every peer at one piece size shares a row: 65536 gives "64 KiB
// pieces", 64 gives "64 B pieces".
std::string label(const char* what, std::size_t piece)
{
    return std::string(what) + " in " + (piece >= 1024 ? std::to_string(piece / 1024) + " KiB" : std::to_string(piece) + " B") +
           " pieces";
}

void record(benchmark::State& state, const std::string& workload, const char* peer, double seconds, std::size_t bytes)
{
    state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / (seconds / static_cast<double>(state.iterations()));
    bench::Record(workload, peer, seconds * 1e9 / static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

// Only body is timed; the sync before it stays outside the clock.
template <class Body>
void timed(benchmark::State& state, const std::string& workload, const char* peer, std::size_t bytes, Body body)
{
    double total = 0;
    for (auto _ : state) {
        // Every run starts with no dirty pages left by the one before, whose write-back would
        // otherwise be charged to whichever peer happens to run next.
        ::sync();
        auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    record(state, workload, peer, total, bytes);
}

// --- plain files ---------------------------------------------------------------------------

void WriteTarnCore(benchmark::State& state)
{
    std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::string path = benchFile("plain");
    CV_Ptr<CVI_FileService> service = files();
    const char* data = payload().data();
    // The stream is opened inside the timed body and `out` leaves scope at its end, so opening and
    // closing count along with the writes.
    timed(state, label("write", piece), "tarncore", kPlainBytes, [&] {
        CV_Ptr<CVI_OStream> out;
        service->OpenBufferedWrite(path.c_str(), out.Receive());
        for (std::size_t at = 0; at < kPlainBytes; at += piece) out->Write(data + at, static_cast<CV_UInt32>(piece));
    });
    // Every iteration rewrote the same path; it is removed only once, after the last.
    std::remove(path.c_str());
}

void WriteStdio(benchmark::State& state)
{
    std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::string path = benchFile("plain");
    const char* data = payload().data();
    timed(state, label("write", piece), "stdio", kPlainBytes, [&] {
        // "wb" truncates, and fclose is inside the timing so stdio's final flush is charged to it.
        FILE* f = std::fopen(path.c_str(), "wb");
        for (std::size_t at = 0; at < kPlainBytes; at += piece) std::fwrite(data + at, 1, piece, f);
        std::fclose(f);
    });
    std::remove(path.c_str());
}

void WriteSyscalls(benchmark::State& state)
{
    std::size_t piece = static_cast<std::size_t>(state.range(0));
    // One-byte pieces use the 4 MiB size; every other piece size writes the whole payload.
    std::size_t bytes = piece == 1 ? kSyscallOneByteBytes : kPlainBytes;
    std::string path = benchFile("plain");
    const char* data = payload().data();
    timed(state, label("write", piece), "write(2)", bytes, [&] {
        // O_TRUNC gives each iteration an empty file.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // SkipWithError does not stop the loop; the run is marked as erroneous and main's reporter
        // ignores it.
        for (std::size_t at = 0; at < bytes; at += piece)
            if (::write(fd, data + at, piece) != static_cast<ssize_t>(piece)) state.SkipWithError("write failed");
        ::close(fd);
    });
    std::remove(path.c_str());
}

// The file the read benchmarks read: written once.
const std::string& readFile()
{
    // Written once through stdio on first use, outside any timing; the exit handler rebuilds the
    // same name to remove it.
    static const std::string path = [] {
        std::string p = benchFile("read");
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(payload().data(), 1, kPlainBytes, f);
        std::fclose(f);
        std::atexit([] { std::remove(benchFile("read").c_str()); });
        return p;
    }();
    return path;
}

void ReadTarnCore(benchmark::State& state)
{
    std::size_t piece = static_cast<std::size_t>(state.range(0));
    // One buffer of one piece, reused for every read; its contents are discarded.
    std::vector<char> buffer(piece);
    CV_Ptr<CVI_FileService> service = files();
    const std::string& path = readFile();
    timed(state, label("read", piece), "tarncore", kPlainBytes, [&] {
        CV_Ptr<CVI_IStream> in;
        service->OpenBufferedRead(path.c_str(), in.Receive());
        for (std::size_t at = 0; at < kPlainBytes; at += piece) in->Read(buffer.data(), static_cast<CV_UInt32>(piece), nullptr);
    });
}

void ReadStdio(benchmark::State& state)
{
    std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::vector<char> buffer(piece);
    const std::string& path = readFile();
    timed(state, label("read", piece), "stdio", kPlainBytes, [&] {
        FILE* f = std::fopen(path.c_str(), "rb");
        for (std::size_t at = 0; at < kPlainBytes; at += piece)
            if (std::fread(buffer.data(), 1, piece, f) != piece) state.SkipWithError("short read");
        std::fclose(f);
    });
}

void ReadSyscalls(benchmark::State& state)
{
    std::size_t piece = static_cast<std::size_t>(state.range(0));
    // One-byte reads cover only the first 4 MiB of the 100 MB file.
    std::size_t bytes = piece == 1 ? kSyscallOneByteBytes : kPlainBytes;
    std::vector<char> buffer(piece);
    const std::string& path = readFile();
    timed(state, label("read", piece), "read(2)", bytes, [&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        for (std::size_t at = 0; at < bytes; at += piece)
            if (::read(fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) state.SkipWithError("short read");
        ::close(fd);
    });
}

// --- compressed files ----------------------------------------------------------------------

constexpr std::size_t kCompressedPiece = 4096;

void CompressedWriteTarnCore(benchmark::State& state)
{
    std::string path = benchFile("packed");
    CV_Ptr<CVI_FileService> service = files();
    const char* data = payload().data();
    // Bytes count uncompressed input, so ns per byte is per byte of payload, not of file.
    timed(state, "compressed write", "tarncore", kCompressedBytes, [&] {
        CV_Ptr<CVI_OStream> out;
        service->OpenCompressedWrite(path.c_str(), out.Receive());
        for (std::size_t at = 0; at < kCompressedBytes; at += kCompressedPiece) out->Write(data + at, kCompressedPiece);
    });
    std::remove(path.c_str());
}

void CompressedWriteGz(benchmark::State& state)
{
    std::string path = benchFile("packed.gz");
    const char* data = payload().data();
    timed(state, "compressed write", "zlib gz*", kCompressedBytes, [&] {
        // In zlib's mode string, 9 is the level and f the filtered strategy.
        gzFile f = gzopen(path.c_str(), "wb9f");
        for (std::size_t at = 0; at < kCompressedBytes; at += kCompressedPiece) gzwrite(f, data + at, kCompressedPiece);
        gzclose(f);
    });
    std::remove(path.c_str());
}

void CompressedReadTarnCore(benchmark::State& state)
{
    std::string path = benchFile("packed-read");
    CV_Ptr<CVI_FileService> service = files();
    {
        // The file is made once, untimed, by the service's own writer so its reader decodes its
        // own format; the block closes the stream before reading starts.
        CV_Ptr<CVI_OStream> out;
        service->OpenCompressedWrite(path.c_str(), out.Receive());
        out->Write(payload().data(), kCompressedBytes);
    }
    std::vector<char> buffer(kCompressedPiece);
    timed(state, "compressed read", "tarncore", kCompressedBytes, [&] {
        CV_Ptr<CVI_IStream> in;
        service->OpenCompressedRead(path.c_str(), in.Receive());
        for (std::size_t at = 0; at < kCompressedBytes; at += kCompressedPiece) in->Read(buffer.data(), kCompressedPiece, nullptr);
    });
    std::remove(path.c_str());
}

void CompressedReadGz(benchmark::State& state)
{
    std::string path = benchFile("packed-read.gz");
    {
        // Likewise written by gz* itself before the timed reads.
        gzFile f = gzopen(path.c_str(), "wb9f");
        gzwrite(f, payload().data(), kCompressedBytes);
        gzclose(f);
    }
    std::vector<char> buffer(kCompressedPiece);
    timed(state, "compressed read", "zlib gz*", kCompressedBytes, [&] {
        gzFile f = gzopen(path.c_str(), "rb");
        for (std::size_t at = 0; at < kCompressedBytes; at += kCompressedPiece)
            if (gzread(f, buffer.data(), kCompressedPiece) != static_cast<int>(kCompressedPiece)) state.SkipWithError("short read");
        gzclose(f);
    });
    std::remove(path.c_str());
}

// Each plain benchmark runs at 1, 64 and 65536 byte pieces, two iterations apiece.
#define TC_PIECES ->Arg(1)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(2)
BENCHMARK(WriteTarnCore) TC_PIECES;
BENCHMARK(WriteStdio) TC_PIECES;
BENCHMARK(WriteSyscalls) TC_PIECES;
BENCHMARK(ReadTarnCore) TC_PIECES;
BENCHMARK(ReadStdio) TC_PIECES;
BENCHMARK(ReadSyscalls) TC_PIECES;
BENCHMARK(CompressedWriteTarnCore)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(CompressedWriteGz)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(CompressedReadTarnCore)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(CompressedReadGz)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
