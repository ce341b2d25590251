// The speech model file read by the program itself before whisper.cpp sees it.
//
// whisper.cpp 1.9.1 believes every figure of a model file: it sizes its buffers from the header
// before it reads what the header describes. A mel filter bank wider than the 201 bins of its
// spectrogram overruns the heap; a vocabulary count near 2^31 grows the token tables by gigabytes
// while reading past the end of the file; hyper-parameters out of the family's range make it
// allocate weights the file does not hold, index past its token tables or divide by zero. So the
// file's layout is walked here first, every figure checked against the file's size and the bounds
// of the Whisper family, and nothing the library would allocate from it may exceed what the file
// actually carries.
//
// The layout (little-endian throughout):
//   u32 magic 0x67676d6c ("ggml");
//   11 × i32: n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
//             n_text_state, n_text_head, n_text_layer, n_mels, ftype;
//   i32 n_mel, i32 n_fft, then n_mel × n_fft f32 (the mel filter bank);
//   i32 count, then count × (u32 length, length bytes) (the vocabulary);
//   tensors until the end of the file: i32 n_dims, i32 name length, i32 type, n_dims × i32 extent,
//   the name, then the data.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace lumivale_asr {

// Checks the open file (read from its current position, which must be its start) as a speech
// model. The error is a Spanish description of the first fault found. The position is left
// anywhere.
tl::expected<void, std::string> check_speech_model(std::FILE* file);

// Checks the open file (from its start) as the voice-activity model, Silero v5 as whisper.cpp
// reads it:
//   u32 magic; i32 type length (1 to 64), the type text; 3 × i32 version; i32 window, i32 context;
//   i32 encoder layers, then per layer i32 in, out, kernel; i32 LSTM input and hidden sizes, the
//   final convolution's in and out; then exactly the model's 15 tensors, each once, with the
//   shape and type the library creates for them, laid out as in a speech model, and nothing after.
// The library sizes its buffers from those figures and trusts every tensor header (a fifth
// dimension writes past an array on its stack, an unknown type indexes past its tables), so only
// the one layout it was built for is accepted. `not_a_model` is the text for a file that is no
// voice-activity model at all (another magic or a type text out of range); faults of a file that
// is one are "archivo dañado: …".
tl::expected<void, std::string> check_vad_model(std::FILE* file, std::string_view not_a_model);

}  // namespace lumivale_asr
