#pragma once

#include "Common/CommonTypes.h"

class PointerWrap;

namespace DSP
{
// The DSP's sample accelerator: walks a buffer in ARAM and hands back raw words or decoded
// samples (4-bit ADPCM, PCM with gain), keeping the decoder's history. Its owners differ only in
// what happens at the buffer's end and in how ARAM is reached.
class Accelerator
{
public:
  virtual ~Accelerator() = default;

  u32 GetStartAddress() const { return m_start_address; }
  u32 GetEndAddress() const { return m_end_address; }
  u32 GetCurrentAddress() const { return m_current_address; }
  u16 GetSampleFormat() const { return m_sample_format; }
  s16 GetGain() const { return m_gain; }
  s16 GetYn1() const { return m_yn1; }
  s16 GetYn2() const { return m_yn2; }
  u16 GetPredScale() const { return m_pred_scale; }
  s16 GetInput() const { return m_input; }
  bool ReadsStopped() const { return m_reads_stopped; }

  void SetStartAddress(u32 address) { m_start_address = address & kAddressMask; }
  void SetEndAddress(u32 address) { m_end_address = address & kAddressMask; }
  void SetCurrentAddress(u32 address) { m_current_address = address & kCurrentAddressMask; }
  void SetSampleFormat(u16 format) { m_sample_format = format; }
  void SetGain(s16 gain) { m_gain = gain; }
  void SetYn1(s16 yn1) { m_yn1 = yn1; }
  // Also resumes reads after the buffer's end.
  void SetYn2(s16 yn2)
  {
    m_yn2 = yn2;
    m_reads_stopped = false;
  }
  void SetPredScale(u16 pred_scale) { m_pred_scale = pred_scale & 0x7F; }
  void SetInput(s16 input) { m_input = input; }

  // coefs: eight pairs of signed ADPCM coefficients.
  u16 ReadSample(const s16* coefs);
  u16 ReadRaw();
  void WriteRaw(u16 value);

  void DoState(PointerWrap& p);

protected:
  virtual void OnRawReadEndException() = 0;
  virtual void OnRawWriteEndException() = 0;
  virtual void OnSampleReadEndException() = 0;
  virtual u8 ReadMemory(u32 address) = 0;
  virtual void WriteMemory(u32 address, u8 value) = 0;

private:
  static constexpr u32 kAddressMask = 0x3FFFFFFF;
  // Bit 31 stays as written: it enables raw writes.
  static constexpr u32 kCurrentAddressMask = 0xBFFFFFFF;

  u16 GetCurrentSample();

  u32 m_start_address = 0;
  u32 m_end_address = 0;
  u32 m_current_address = 0;
  u16 m_sample_format = 0;
  s16 m_gain = 0;
  s16 m_yn1 = 0;
  s16 m_yn2 = 0;
  u16 m_pred_scale = 0;
  s16 m_input = 0;
  bool m_reads_stopped = false;
};

struct DSPState;

// The low-level DSP's accelerator: its buffer ends raise DSP exceptions 3, 4 and 5, and it reads
// the console's audio RAM.
class LLEAccelerator final : public Accelerator
{
public:
  explicit LLEAccelerator(DSPState& dsp) : m_dsp(dsp) {}

protected:
  void OnRawReadEndException() override;
  void OnRawWriteEndException() override;
  void OnSampleReadEndException() override;
  u8 ReadMemory(u32 address) override;
  void WriteMemory(u32 address, u8 value) override;

private:
  DSPState& m_dsp;
};
} // namespace DSP
