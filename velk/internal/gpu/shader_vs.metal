
vertex VSOut vs(uint vid [[vertex_id]], uint iid [[instance_id]], device const Inst* insts [[buffer(0)]],
                constant float4& globals [[buffer(1)]]) {
  return vsMain(insts[iid], vid, iid, globals);
}
