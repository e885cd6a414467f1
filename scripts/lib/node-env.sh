# Sourced by the scripts that run node, npm or npx. When the system's Node.js is older than the
# web tools need, scripts/deps installs a current LTS into .tools/node (not tracked); it then comes
# first on PATH, so every node, npm and npx below this script (and their children) is that one.
_veltora_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ -x "$_veltora_root/.tools/node/bin/node" ]; then
  case ":$PATH:" in
    *":$_veltora_root/.tools/node/bin:"*) ;;
    *) export PATH="$_veltora_root/.tools/node/bin:$PATH" ;;
  esac
fi
unset _veltora_root
