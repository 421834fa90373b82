// Anchor for the platform library; each facility lives in its own file.
namespace stowbay::platform {}
