// JPEG through libjpeg-turbo, straight to RGBA rows (JCS_EXT_RGBA); Adobe
// CMYK and YCCK files are read as CMYK and converted here.
//
// libjpeg reports errors through error_exit, which must not return: ours
// longjmps back to the setjmp of jpegHeader or jpegRows. Those functions hold
// only plain values, so nothing with a destructor is skipped by the jump.
// libjpeg only warns of a truncated file (and fills the rest with grey); that
// warning is an error here. Progressive files may hold any number of scans,
// each one a pass over the whole image: more than kMaxScans is an error.
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "velk/internal/imagecodec/codec.h"
#include "velk/internal/imagecodec/imagecodec.h"

namespace velk::imagecodec::detail {
namespace {

constexpr int kMaxScans = 1000;

struct JpegJob {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool created;
  bool cmyk;
};

JpegJob* jobOf(j_common_ptr c) {
  // The error manager is a member of the job; the job is found through client_data.
  return static_cast<JpegJob*>(c->client_data);
}

extern "C" void jpegErrorExit(j_common_ptr c) {
  JpegJob* job = jobOf(c);
  c->err->format_message(c, job->message);
  std::longjmp(job->jump, 1);
}

extern "C" void jpegEmit(j_common_ptr c, int level) {
  if (level == -1 && c->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(c);
}

extern "C" void jpegProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->progressive_mode && d->input_scan_number > kMaxScans) {
    JpegJob* job = jobOf(c);
    std::snprintf(job->message, sizeof job->message, "more than %d progressive scans", kMaxScans);
    std::longjmp(job->jump, 1);
  }
}

bool jpegHeader(JpegJob* job, const std::uint8_t* data, std::size_t size) {
  if (setjmp(job->jump)) return false;
  jpeg_create_decompress(&job->cinfo);
  job->cinfo.client_data = job;
  job->created = true;
  job->cinfo.progress = &job->progress;
  jpeg_mem_src(&job->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&job->cinfo, TRUE);
  job->cmyk = job->cinfo.jpeg_color_space == JCS_CMYK || job->cinfo.jpeg_color_space == JCS_YCCK;
  job->cinfo.out_color_space = job->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  return true;
}

bool jpegRows(JpegJob* job, std::uint8_t* out, std::size_t stride, std::size_t height) {
  if (setjmp(job->jump)) return false;
  j_decompress_ptr d = &job->cinfo;
  jpeg_start_decompress(d);
  if (d->output_components != 4 || d->output_height != height || d->output_width * 4u != stride) {
    std::snprintf(job->message, sizeof job->message, "unexpected output shape");
    return false;
  }
  JSAMPROW rows[16];
  while (d->output_scanline < d->output_height) {
    const JDIMENSION first = d->output_scanline;
    const JDIMENSION want = std::min<JDIMENSION>(16, d->output_height - first);
    for (JDIMENSION i = 0; i < want; ++i) rows[i] = out + (first + i) * stride;
    jpeg_read_scanlines(d, rows, want);
  }
  jpeg_finish_decompress(d);
  return true;
}

// CMYK (inverted as Adobe writes it when the Adobe marker is present) to RGBA.
void cmykToRGBA(std::uint8_t* px, std::size_t n, bool inverted) {
  for (std::size_t i = 0; i < n; ++i, px += 4) {
    std::uint32_t k = px[3];
    if (!inverted) k = 255 - k;
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t v = inverted ? px[c] : 255u - px[c];
      px[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
    px[3] = 255;
  }
}

struct JpegRead {
  JpegJob job{};
  ~JpegRead() {
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
  }
};

}  // namespace

base::Result<scene::DecodedImage> decodeJPEG(Bytes data, std::int64_t max_pixels) {
  auto r = std::make_unique<JpegRead>();
  JpegJob& job = r->job;
  job.cinfo.err = jpeg_std_error(&job.err);
  job.err.error_exit = jpegErrorExit;
  job.err.emit_message = jpegEmit;
  job.progress.progress_monitor = jpegProgress;
  job.cinfo.client_data = &job;
  if (!jpegHeader(&job, data.data(), data.size())) return std::unexpected(failure("jpeg", job.message));
  BASE_RETURN_IF_ERROR(CheckSize(job.cinfo.image_width, job.cinfo.image_height, max_pixels));
  scene::DecodedImage img = newRGBA(job.cinfo.image_width, job.cinfo.image_height);
  const auto stride = static_cast<std::size_t>(img.Stride);
  if (!jpegRows(&job, img.Pix.data(), stride, job.cinfo.image_height)) {
    return std::unexpected(failure("jpeg", job.message));
  }
  if (job.cmyk) {
    cmykToRGBA(img.Pix.data(), img.Pix.size() / 4, job.cinfo.saw_Adobe_marker != 0);
  }
  return img;
}

}  // namespace velk::imagecodec::detail
