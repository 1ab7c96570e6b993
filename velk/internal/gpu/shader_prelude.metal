#include <metal_stdlib>
using namespace metal;

#define DEVICE device
#define CONSTANT constant
#define THREAD thread
#define ATTR(...) [[__VA_ARGS__]]
#define XY(v) (v).xy
#define ZW(v) (v).zw
#define XYZ(v) (v).xyz
#define DFDX(in, field) dfdx((in).field)
#define DFDY(in, field) dfdy((in).field)
#define VSOUT_EXTRA
#define SHADER_BEGIN
#define SHADER_END
#define SHADER_CONST(name, index)                        \
  constant bool name##Value [[function_constant(index)]]; \
  constant bool name = is_function_constant_defined(name##Value) ? name##Value : true;
#define SHADER_DERIVED(name, expr) constant bool name = (expr);
#define FN static inline
#define TYPES_BEGIN
#define TYPES_END
