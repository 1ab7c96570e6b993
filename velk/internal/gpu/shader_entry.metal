
fragment PSOut ps(VSOut v [[stage_in]], device const Inst* insts [[buffer(0)]], constant float4& globals [[buffer(1)]],
                  texture2d<float> maskAtlas [[texture(0)]], texture2d<float> colorAtlas [[texture(1)]],
                  texture2d<float> image [[texture(2)]], texture2d<float> clipMask [[texture(4)]],
                  texture2d<float> stops [[texture(9)]], sampler smp [[sampler(0)]]) {
  return psMain(v, insts[v.inst], globals, maskAtlas, colorAtlas, image, clipMask, stops, smp);
}

struct PassOut {
  float4 pos [[position]];
};

vertex PassOut passVS(uint vid [[vertex_id]]) {
  PassOut o;
  o.pos = float4(float(vid & 1u) * 2.0f - 1.0f, float(vid >> 1u) * 2.0f - 1.0f, 0.0f, 1.0f);
  return o;
}

fragment float4 down(PassOut v [[stage_in]], constant Pass& ps [[buffer(0)]], texture2d<float> src [[texture(0)]]) {
  const Pass p = ps;
  return downMain(v.pos.xy, p, src);
}

fragment float4 blur(PassOut v [[stage_in]], constant Pass& ps [[buffer(0)]], texture2d<float> src [[texture(0)]]) {
  const Pass p = ps;
  return blurMain(v.pos.xy, p, src);
}
