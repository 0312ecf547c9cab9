/*
 * Test helpers for counting live nodes, registering the Node class once, and compressing and
 * decompressing with zlib; Deflated makes one finishing call, and Inflated works through 4096-byte
 * chunks.
 */
#include "support/streams.h"

namespace tctest {

int Node::live = 0;

void RegisterNodeClass()
{
    static CV_Factory<Node> factory;
    static bool done = false;
    // The static flag makes repeat calls no-ops, so the class is registered once per process.
    if (!done) CV_RegisterClass(&factory, Node::kClassId, 0);
    done = true;
}


Bytes Deflated(const Bytes& plain, int level, int strategy)
{
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 9, strategy), Z_OK);
    // Room for the input plus an eighth plus 1024 bytes lets one Z_FINISH call end the stream;
    // 8000 bytes gives 10024.
    Bytes out(plain.size() + plain.size() / 8 + 1024);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes Inflated(const Bytes& packed)
{
    z_stream z = {};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    Bytes out;
    unsigned char chunk[4096];
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    int result;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        // Keeps only what inflate wrote into the chunk this round.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (result == Z_OK);
    EXPECT_EQ(result, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

}  // namespace tctest
