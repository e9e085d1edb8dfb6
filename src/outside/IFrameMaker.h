// CIFrameMaker: the base library's key-frame maker. It decodes a chain of compressed frames of
// one camera (a key frame, then the frames that depend on it) and encodes the last picture again
// as one self-contained key frame of the same codec and size. Built on libavcodec; no libavcodec
// type appears here.
#pragma once

#include <cstdint>
#include <memory>

#include "format/ImageFormat.h"

class CIFrameMaker {
 public:
  CIFrameMaker();
  ~CIFrameMaker();
  CIFrameMaker(const CIFrameMaker&) = delete;
  CIFrameMaker& operator=(const CIFrameMaker&) = delete;

  // Prepares the decoder of `imageFormat` (an ImageFormat code) and an encoder of the same
  // codec; `quality` 0 (the smallest frames) to 100 (the best), where 90 looks like the source.
  // A maker made before is dropped first. 1 on success; 0 for format 0, a format it does not
  // know, or a codec this machine's libavcodec lacks (the maker then refuses everything until the
  // next Create).
  int Create(int imageFormat, int quality);

  // Decodes one compressed frame (for H.264 and H.265 an Annex B access unit, with the parameter
  // sets before a key frame) and keeps its picture as the last one. 1 when the frame gave a
  // picture; 0 when it did not (damaged or foreign data that the decoder notices, a dependent
  // frame before any key frame, no Create): the last picture kept stays as it was. Damage that
  // leaves a valid stream can go unnoticed. Never reads beyond `length` bytes.
  int DecompressFrame(const uint8_t* data, uint32_t length);

  // Encodes the last picture kept as one self-contained key frame of the same codec and size,
  // with its parameter sets (H.264, H.265), and gives its bytes; they stay valid until the next
  // call of this maker or its destruction. 1 on success; 0 (outputs untouched) when no picture
  // was decoded since Create, or the encoder fails.
  int GetCompressedIFrame(uint8_t** data, uint32_t* length);

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
};
