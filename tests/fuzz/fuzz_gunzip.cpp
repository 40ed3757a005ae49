// The wire's gunzip of an answer body: any bytes inflate within the bound or
// raise "Answer too large" (std::length_error) or "Compression error"
// (std::runtime_error); what zlib compresses comes back unchanged.
#include <zlib.h>

#include <stdexcept>
#include <string>

#include "client/http.hpp"
#include "fuzz_common.hpp"

using corvane_fuzz::Check;

namespace {

std::string Compress(const std::string& text) {
  z_stream stream{};
  // 15 + 16: a gzip wrapper, as services send.
  Check(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK,
        "deflateInit2");
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  Check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(corvane_fuzz::Text(data, size));
  const std::size_t limit = size == 0 ? 0 : std::size_t{data[0]} << 8;
  try {
    const std::string out = libkavit::client::Gunzip(input, limit);
    Check(out.size() <= limit, "inflated past the bound");
  } catch (const std::length_error& e) {
    Check(std::string(e.what()).rfind("Answer too large", 0) == 0, "length error text");
  } catch (const std::runtime_error&) {
  }
  const std::string packed = Compress(input);
  Check(libkavit::client::Gunzip(packed, input.size()) == input, "round trip");
  try {
    (void)libkavit::client::Gunzip(packed, input.empty() ? 0 : input.size() - 1);
    Check(input.empty(), "bound not enforced");
  } catch (const std::length_error&) {
  }
  return 0;
}
