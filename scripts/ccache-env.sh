# Sourced by the build scripts: the compiler cache they all share ($here is the checkout).
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrixdc-ccache}"
# Paths relative to the checkout, so a fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
# On a miss ccache compiles at once and learns the headers from the compiler's dependency list,
# instead of running the preprocessor first (about 6 % of a cold build).
export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
