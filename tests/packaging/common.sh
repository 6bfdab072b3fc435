# Shared by the packaging test scripts, which source it: the product's name from the build's
# identity block (CTest passes it), a scratch folder removed on exit, a home inside it so
# that nothing run here touches the real one (the plug-in keeps its settings there), and
# the one way a case fails.

product=${MALLOW_PRODUCT_NAME:?set by CTest from the identity block}
multiarch_dir="$(uname -m)-linux"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
mkdir -p "$HOME"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
