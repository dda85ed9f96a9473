// The three constant blocks as the shaders declare them, written from the records' field
// tables.

layout(std140, binding = 1) uniform PSBlock {
  ivec4 color[4];
  ivec4 k[4];
  ivec4 alphaRef;
  ivec4 texdim[8];
  ivec4 czbias[2];
  ivec4 cindscale[2];
  ivec4 cindmtx[6];
  ivec4 cfogcolor;
  ivec4 cfogi;
  vec4 cfogf;
  vec4 cfogrange[3];
  vec4 czslope;
  vec2 cefbscale;
  uint bpmem_genmode;
  uint bpmem_alphaTest;
  uint bpmem_fogParam3;
  uint bpmem_fogRangeBase;
  uint bpmem_dstalpha;
  uint bpmem_ztex_op;
  bool bpmem_late_ztest;
  bool bpmem_rgba6_format;
  bool bpmem_dither;
  bool bpmem_bounding_box;
  uvec4 bpmem_pack1[16];
  uvec4 bpmem_pack2[8];
  ivec4 konstLookup[32];
  bool blend_enable;
  uint blend_src_factor;
  uint blend_src_factor_alpha;
  uint blend_dst_factor;
  uint blend_dst_factor_alpha;
  bool blend_subtract;
  bool blend_subtract_alpha;
  bool logic_op_enable;
  uint logic_op_mode;
  uint time_ms;
  ivec4 texatlas[8];
};

struct Light {
  ivec4 color;
  vec4 cosatt;
  vec4 distatt;
  vec4 pos;
  vec4 dir;
};

layout(std140, binding = 2) uniform VSBlock {
  uint components;
  uint xfmem_dualTexInfo;
  uint xfmem_numColorChans;
  uint missing_color_hex;
  vec4 missing_color_value;
  vec4 cpnmtx[6];
  vec4 cproj[4];
  ivec4 cmtrl[4];
  Light clights[8];
  vec4 ctexmtx[24];
  vec4 ctrmtx[64];
  vec4 cnmtx[32];
  vec4 cpostmtx[64];
  vec4 cpixelcenter;
  vec2 cviewport;
  uvec4 xfmem_pack1[8];
  vec4 cnormal;
  vec4 ctangent;
  vec4 cbinormal;
  uint vertex_stride;
  uint vertex_offset_rawnormal;
  uint vertex_offset_rawtangent;
  uint vertex_offset_rawbinormal;
  uint vertex_offset_rawpos;
  uint vertex_offset_posmtx;
  uint vertex_offset_rawcolor0;
  uint vertex_offset_rawcolor1;
  uvec4 vertex_offset_rawtex[2];
};

layout(std140, binding = 4) uniform GSBlock {
  vec4 cstereo;
  vec4 clinept;
  ivec4 ctexoffset;
  uint vs_expand;
};
