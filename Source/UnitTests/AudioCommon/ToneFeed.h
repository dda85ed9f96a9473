#pragma once

class Mixer;

// Pushes a 500 Hz tone into the mixer as the audio DMA does (32 kHz, big-endian stereo), 320
// frames every 10 ms in real time, for `seconds`, so that a playing stream takes it up as it
// comes.
void FeedToneInRealTime(Mixer& mixer, double amplitude, double seconds);
