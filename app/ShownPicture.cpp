/*
 * Feeds packets to a libavcodec decoder and keeps one best picture so far, using fed_ to tie each
 * picture that comes out to the time and key flag of its packet.
 */
#include "app/ShownPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <climits>
#include <cstring>

#include "app/RecordedFrame.h"

namespace tool {

ShownPicture::ShownPicture(uint8_t imageFormat, int64_t atUs) : atUs_(atUs) {
  const AVCodec* codec = avcodec_find_decoder(CodecOf(imageFormat));
  if (!codec) return;
  context_ = avcodec_alloc_context3(codec);
  if (!context_) return;
  context_->thread_count = 1;
  // Freeing also nulls context_, so ok() turns false and Add and Finish decode nothing.
  if (avcodec_open2(context_, codec, nullptr) < 0) avcodec_free_context(&context_);
}

ShownPicture::~ShownPicture() { avcodec_free_context(&context_); }

void ShownPicture::Add(const uint8_t* data, size_t size, bool key, int64_t presentationUs) {
  if (!context_ || finished_ || data == nullptr || size == 0 ||
      size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    return;
  AVPacket* packet = av_packet_alloc();
  if (!packet || av_new_packet(packet, static_cast<int>(size)) < 0) {
    av_packet_free(&packet);
    return;
  }
  std::memcpy(packet->data, data, size);
  if (key) packet->flags |= AV_PKT_FLAG_KEY;
  // The decoder hands each packet's pts to the picture it gives, in presentation order.
  packet->pts = static_cast<int64_t>(fed_.size());
  // Stored before sending, and kept even if the packet is refused, so that index and pts stay in
  // step.
  fed_.push_back({presentationUs, key});
  const int sent = avcodec_send_packet(context_, packet);
  av_packet_free(&packet);
  if (sent == 0) Receive();
}

PicturePtr ShownPicture::Finish() {
  if (context_ && !finished_) {
    finished_ = true;
    // A null packet starts draining, which releases the pictures held back for reordering.
    if (avcodec_send_packet(context_, nullptr) == 0) Receive();
  }
  return std::move(chosen_);
}

void ShownPicture::Receive() {
  for (;;) {
    PicturePtr picture(av_frame_alloc());
    // Nonzero also means that more input is needed or the stream has ended.
    if (!picture || avcodec_receive_frame(context_, picture.get()) != 0) return;
    const int64_t ordinal = picture->pts;
    if (ordinal < 0 || ordinal >= static_cast<int64_t>(fed_.size())) continue;
    const Fed& fed = fed_[static_cast<size_t>(ordinal)];
    // With atUs_ 100 and pictures at 40, 80 and 120, 40 gives way to 80 and 120 is passed over.
    if (fed.presentationUs > atUs_ || (chosen_ && fed.presentationUs < chosenUs_)) continue;
    chosen_ = std::move(picture);
    chosenUs_ = fed.presentationUs;
    chosenKey_ = fed.key;
  }
}

}  // namespace tool
