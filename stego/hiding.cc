#include "stego/hiding.h"

#include <algorithm>
#include <new>
#include <vector>

#include "io/translate.h"
#include "stego/kernels.h"
#include "stego/layout.h"

namespace quorlix {
namespace {

// Rows are gathered and written, and extracted bytes handed on, in the blocks of the writers.
constexpr std::size_t kBlockBytes = OutputFile::kBlockBytes;

// Rows that the first n pixels reach in an image `width` wide.
std::int64_t RowsFor(std::int64_t pixels, std::int64_t width) {
  // Rounds up, so a partly used row counts: 14 pixels at width 5 give (14 + 4) / 5 = 3 rows.
  return (pixels + width - 1) / width;
}

// Rows gathered into blocks and appended to an output a block at a time.
class RowBlocks {
 public:
  // The capacity is at least one row, so a row of row_bytes always fits once the block is empty.
  // The output is held by reference and must outlive this object.
  RowBlocks(OutputFile& out, std::size_t row_bytes)
      : out_(out), capacity_(std::max(kBlockBytes, row_bytes)) {
    block_.resize(capacity_);
  }
  Status Add(const unsigned char* row, std::size_t n) {
    // A row is never split between blocks. After the flush the copy stays in bounds only if n is
    // at most the capacity, which the constructor's row_bytes ensures.
    if (used_ + n > capacity_) {
      Status flushed = Flush();
      if (!flushed.ok()) return flushed;
    }
    std::copy(row, row + n, block_.data() + used_);
    used_ += n;
    return Status::Ok();
  }
  // Must be called after the last row, because nothing else writes a partly filled block. With
  // nothing gathered it succeeds without a write.
  Status Flush() {
    Status put = used_ ? out_.Write(block_.data(), used_) : Status::Ok();
    // The block is emptied even when the write fails, so a later call does not write the same rows
    // again.
    used_ = 0;
    return put;
  }

 private:
  OutputFile& out_;
  std::size_t capacity_;
  std::vector<unsigned char> block_;
  std::size_t used_ = 0;
};

}  // namespace

Status no_hidden_data(const std::string& image, const std::string& why) {
  return Status::Error(
             // TRANSLATORS: the image's path, then why it holds no hidden data.
             fill_in(tr(N_("image file \"%s\" holds no hidden data that this tool wrote (%s)")),
                     {image, why}))
      .about(Status::Kind::kNoHiddenData)
      .naming("image file", image);
}

namespace {

// Embeds the payload's bytes that pixels [first, first + count) carry, through embed, which is
// given them and where they start.
template <typename Embed>
Status EmbedRun(PayloadBytes& payload, std::int64_t first, std::int64_t count, Embed&& embed) {
  // The window starts at the byte that the run's first pixel belongs to, not at byte 0 of the
  // payload. That is why embed gets from as well as the pointer.
  const auto from = static_cast<std::size_t>(first_byte_of(first));
  StatusOr<const unsigned char*> bytes =
      payload.Window(from, static_cast<std::size_t>(end_byte_of(first + count)));
  // If the bytes cannot be had, embed is not called and the run's pixels stay as they were.
  if (!bytes.ok()) return bytes.status();
  embed(*bytes, from);
  return Status::Ok();
}

}  // namespace

// Writes the output strictly in file order: the header, the rows below the payload, then the rows
// that carry it. The output is not committed here.
Status hide_in_own_bmp(const OwnBmpRows& cover, PayloadBytes& payload, OutputFile& out,
                       const Progress& progress) {
  const std::size_t size = payload.size();
  const BmpHeader& bmp = cover.layout();
  const std::int64_t width = bmp.width, height = bmp.height, stride = bmp.stride;
  // The cap at height keeps the count of untouched rows below from going negative.
  const std::int64_t payload_rows =
      std::min(height, RowsFor(payload_pixels(static_cast<std::int64_t>(size)), width));
  const std::array<unsigned char, 54> header =
      own_bmp_header(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  out.Preallocate(header.size() + static_cast<std::uint64_t>(stride * height));
  Status put = out.Write(header.data(), header.size());
  if (!put.ok()) return put;
  // The total counts the rows without the header. Both the copying and the rewriting branch add
  // stride for each row, so they reach the same sum.
  ProgressMeter meter(progress, static_cast<std::uint64_t>(height * stride));

  RowBlocks blocks(out, static_cast<std::size_t>(stride));
  // Writes rows y_hi - 1 down to y_lo, in the output's order, each through `change` and with
  // its padding zeroed.
  auto write_rows = [&](std::int64_t y_lo, std::int64_t y_hi, auto&& change) -> Status {
    Status written = cover.VisitRows(
        y_lo, y_hi, OwnBmpRows::Order::kBottomUp, [&](unsigned char* row, std::int64_t y) {
          // The change is made first, since Add copies the row into the block and later edits to
          // it would be lost.
          Status changed = change(row, y);
          if (!changed.ok()) return changed;
          // At width 5 a row has 15 sample bytes and a stride of 16, so one byte is zeroed. The
          // cover may hold other values there.
          std::fill(row + 3 * width, row + stride, 0);
          Status added = blocks.Add(row, static_cast<std::size_t>(stride));
          if (!added.ok()) return added;
          return meter.Add(static_cast<std::uint64_t>(stride)) ? Status::Ok() : Status::Cancelled();
        });
    // Flushing at the end of each range keeps its rows ahead of whatever is written next. After a
    // failure the gathered rows are dropped.
    return written.ok() ? blocks.Flush() : written;
  };

  // The rows below the payload, as they are: copied where their padding is already as written.
  const std::int64_t untouched = height - payload_rows;
  // A top-down cover stores its rows in the reverse of the output's order, so they cannot be
  // copied as one run. In a bottom-up cover the untouched rows are stored rows 0 to untouched - 1.
  StatusOr<bool> zero_padding =
      bmp.top_down ? StatusOr<bool>(false) : cover.PaddingIsZero(0, untouched);
  if (!zero_padding.ok()) return zero_padding.status();
  if (*zero_padding) {
    // Copying in steps lets progress be reported and a cancellation be noticed in between. The
    // minimum of 1 keeps the loop moving when a single row is longer than kStep.
    const std::int64_t step = std::max<std::int64_t>(1, ProgressMeter::kStep / stride);
    for (std::int64_t first = 0; first < untouched && put.ok(); first += step) {
      const std::int64_t n = std::min(step, untouched - first);
      put = cover.CopyStoredRows(out, first, n);
      if (put.ok() && !meter.Add(static_cast<std::uint64_t>(n * stride))) put = Status::Cancelled();
    }
  } else {
    // The samples stay as they are, but going through write_rows puts the rows in the output's
    // order and zeroes their padding.
    put =
        write_rows(payload_rows, height, [](unsigned char*, std::int64_t) { return Status::Ok(); });
  }
  if (!put.ok()) return put;

  // The rows that the payload reaches, embedded where they lie.
  put = write_rows(0, payload_rows, [&](unsigned char* row, std::int64_t y) {
    return EmbedRun(payload, y * width, width, [&](const unsigned char* bytes, std::size_t from) {
      embed_payload_bgr_run(row, y * width, width, bytes, size, from);
    });
  });
  if (put.ok() && !meter.Finish()) put = Status::Cancelled();
  return put;
}

Status hide_in_strips(ImageRows& cover, PayloadBytes& payload, ImageWriter& writer,
                      const Progress& progress) {
  const std::int64_t pixels = cover.info().width * cover.info().height;
  const int channels = cover.channels();
  const std::int64_t strip_pixels = cover.StripPixels();
  Image strip;
  try {
    strip.assign(static_cast<unsigned>(strip_pixels), 1, 1, static_cast<unsigned>(channels));
  } catch (const std::bad_alloc&) {
    return Status::NoMemory();
  }
  unsigned char* const planes[3] = {strip.data(0, 0, 0, 0), strip.data(0, 0, 0, 1),
                                    strip.data(0, 0, 0, 2)};
  ProgressMeter meter(progress, static_cast<std::uint64_t>(pixels),
                      static_cast<std::uint64_t>(strip_pixels));
  for (std::int64_t p = 0; p < pixels;) {
    const std::int64_t n = cover.NextStrip(p, pixels);
    Status step = cover.ReadPixels(strip, 0, n);
    if (step.ok()) {
      step = EmbedRun(payload, p, n, [&](const unsigned char* bytes, std::size_t from) {
        embed_payload_run(planes, p, n, bytes, payload.size(), from);
      });
    }
    if (step.ok()) step = writer.WritePixels(strip, n);
    if (!step.ok()) return step;
    p += n;
    if (!meter.Add(static_cast<std::uint64_t>(n))) return Status::Cancelled();
  }
  return Status::Ok();
}

Status hide_in_image(Image& image, PayloadBytes& payload) {
  const std::int64_t pixels = std::int64_t{image.width()} * image.height();
  const std::int64_t end =
      std::min(pixels, payload_pixels(static_cast<std::int64_t>(payload.size())));
  // Sized in pixels so that each pass needs about one window of payload. The eight length pixels
  // come first, so a run does not start on a byte's first pixel and a byte may be shared by two
  // runs.
  constexpr std::int64_t kRun =
      kPixelsPerByte * static_cast<std::int64_t>(PayloadBytes::kWindowBytes);
  for (std::int64_t first = 0; first < std::max<std::int64_t>(end, 1); first += kRun) {
    // Limited by the image and not by the payload, so the last run may go past the payload's end.
    // The kernel is given the full size for that reason.
    const std::int64_t count = std::min(kRun, pixels - first);
    unsigned char* const planes[3] = {image.data(0, 0, 0, 0) + first,
                                      image.data(0, 0, 0, 1) + first,
                                      image.data(0, 0, 0, 2) + first};
    Status embedded =
        EmbedRun(payload, first, count, [&](const unsigned char* bytes, std::size_t from) {
          embed_payload_run(planes, first, count, bytes, payload.size(), from);
        });
    // The image is changed in place, so after a failure the runs already done keep their new bits.
    if (!embedded.ok()) return embedded;
  }
  return Status::Ok();
}

StatusOr<PayloadExtractor> PayloadExtractor::Open(ImageRows& image) {
  const std::int64_t width = image.info().width, height = image.info().height;
  const int channels = image.channels();
  if (channels < 3) {
    return no_hidden_data(
        image.name(), fill_in(tr_n("it has %s channel(s), hidden data needs red, green and blue",
                                   "it has %s channel(s), hidden data needs red, green and blue",
                                   static_cast<std::uint64_t>(channels)),
                              {std::to_string(channels)}));
  }
  PayloadExtractor extractor(image);
  std::uint32_t length = 0;
  const std::int64_t header_rows = std::min(height, RowsFor(kLengthPixels, width));
  if (std::optional<OwnBmpRows> own = image.own_bmp()) {
    Status read = own->VisitRows(0, header_rows, OwnBmpRows::Order::kTopDown,
                                 [&](const unsigned char* row, std::int64_t y) {
                                   read_length_bgr_run(row, y * width, width, length);
                                   return Status::Ok();
                                 });
    if (!read.ok()) return read;
  } else {
    // Any other image is decoded a strip at a time: the first holds the length.
    try {
      extractor.strip_ = Image(static_cast<unsigned>(image.StripPixels()), 1, 1,
                               static_cast<unsigned>(channels), 0);
    } catch (const std::bad_alloc&) {
      return Status::NoMemory();
    }
    extractor.strip_filled_ = image.NextStrip(0, width * height);
    Status read = image.ReadPixels(extractor.strip_, 0, extractor.strip_filled_);
    if (!read.ok()) return read;
    const unsigned char* const planes[3] = {extractor.strip_.data(0, 0, 0, 0),
                                            extractor.strip_.data(0, 0, 0, 1),
                                            extractor.strip_.data(0, 0, 0, 2)};
    read_length_run(planes, 0, extractor.strip_filled_, length);
  }
  const std::int64_t capacity = payload_capacity(width, height);
  if (length > capacity) {
    return no_hidden_data(
               image.name(),
               // TRANSLATORS: the bytes that an image's length header promises, then the most
               // that the image can hold.
               fill_in(tr(N_("its header promises %s bytes, but it can hold at most %s")),
                       {std::to_string(length), std::to_string(capacity)}))
        .about(Status::Kind::kImpossibleHeader);
  }
  extractor.length_ = length;
  return extractor;
}

Status PayloadExtractor::Extract(const PayloadSink& sink, const Progress& progress) {
  const std::int64_t width = image_->info().width, height = image_->info().height;
  const std::size_t size = length_;
  const std::int64_t end_pixel = payload_pixels(static_cast<std::int64_t>(size));
  const std::int64_t needed_rows = std::min(height, RowsFor(end_pixel, width));
  // The bytes [base, base + window.size()) that runs are taken into. A run is cut into pieces
  // of kPiece pixels, and the bytes completed are handed on once a block has gathered.
  constexpr std::int64_t kPiece = 3 * (kBlockBytes / 4);
  std::vector<unsigned char> window(std::min<std::size_t>(size, kBlockBytes + kPiece / 3) + 2);
  std::size_t base = 0;
  ProgressMeter meter(progress, size, kBlockBytes);
  auto hand_on = [&](std::size_t complete) -> Status {
    Status put = sink(window.data(), complete - base);
    if (!put.ok()) return put;
    window[0] = window[complete - base];  // the next byte, if a run has begun it
    const std::size_t done = complete - base;
    base = complete;
    return meter.Add(done) ? Status::Ok() : Status::Cancelled();
  };
  // Takes in the bytes that pixels [first, first + count) hold, as extract(piece_first, n).
  auto take = [&](std::int64_t first, std::int64_t count, auto&& extract) -> Status {
    const std::int64_t end = std::min(first + count, end_pixel);
    for (std::int64_t p = first; p < end; p += kPiece) {
      const std::int64_t n = std::min(kPiece, end - p);
      extract(p, n);
      const std::int64_t upto =
          p + n < kLengthPixels ? 0 : (p + n - kLengthPixels) / kPixelsPerByte;
      const std::size_t complete = std::min(size, static_cast<std::size_t>(upto));
      if (complete - base >= kBlockBytes) {
        Status handed = hand_on(complete);
        if (!handed.ok()) return handed;
      }
    }
    return Status::Ok();
  };
  Status read;
  if (std::optional<OwnBmpRows> own = image_->own_bmp()) {
    read = own->VisitRows(
        0, needed_rows, OwnBmpRows::Order::kTopDown, [&](const unsigned char* row, std::int64_t y) {
          return take(y * width, width, [&](std::int64_t p, std::int64_t n) {
            extract_payload_bgr_run(row + 3 * (p - y * width), p, n, size, window.data(), base);
          });
        });
  } else {
    const unsigned char* const planes[3] = {strip_.data(0, 0, 0, 0), strip_.data(0, 0, 0, 1),
                                            strip_.data(0, 0, 0, 2)};
    // The first strip is in already; then strips up to the pixel that the payload ends in.
    for (std::int64_t p = 0, n = strip_filled_; read.ok() && p < end_pixel; p += n) {
      if (p > 0) {
        n = image_->NextStrip(p, end_pixel);
        read = image_->ReadPixels(strip_, 0, n);
      }
      if (read.ok()) {
        read = take(p, n, [&](std::int64_t q, std::int64_t count) {
          const std::int64_t at = q - p;
          const unsigned char* const piece[3] = {planes[0] + at, planes[1] + at, planes[2] + at};
          extract_payload_run(piece, q, count, size, window.data(), base);
        });
      }
    }
  }
  if (!read.ok()) return read;
  if (base < size) read = hand_on(size);
  if (read.ok() && !meter.Finish()) read = Status::Cancelled();
  return read;
}

}  // namespace quorlix
