# The devservice's sample world fitted to a namespace world built by world.sh: its WireGuard
# node gets the gateway's fresh public key, its accounts the client's fresh private key.
# Source after world.sh.

app_world_file() {  # app_world_file SAMPLE_WORLD TARGET
    /usr/bin/python3 - "$1" "$2" "$(cat "$WORLD/wg-server.pub")" "$(cat "$WORLD/wg-client.key")" <<'PY'
import json, sys
source, target, server_public, client_private = sys.argv[1:5]
world = json.load(open(source))
for service in world["services"].values():
    for node in service["nodes"]:
        if node.get("protocol") == "wireguard":
            node["public_key"] = server_public
for account in world["accounts"]:
    wireguard = account.get("user_config", {}).get("wireguard")
    if wireguard:
        wireguard["privatekey"] = client_private
json.dump(world, open(target, "w"))
PY
}
