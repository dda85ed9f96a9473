#include "VideoCommon/TextureDecoder.h"

alignas(16) std::array<u8, TMEM_SIZE> s_tex_mem{};
