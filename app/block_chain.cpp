// placeholder, replaced by the implementation
namespace quillon {}
