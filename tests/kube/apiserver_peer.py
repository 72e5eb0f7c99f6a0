#!/usr/bin/python3

# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

"""Runs one real Kubernetes control plane for a C++ test and does what the test asks of it.

Usage: apiserver_peer.py PEERS_DIR [APISERVER_FLAG...], where PEERS_DIR holds cluster.py and
ensure.sh; the flags go to kube-apiserver (--runtime-config=... to serve what a later release
serves). The control plane is built beforehand by PEERS_DIR/ensure.sh; this script never builds
it. It answers one JSON line on standard output for the start and for each JSON line it reads:

  start                  {"server", "ca", "tokens": {name: token}, "kubectl": path}, or
                         {"missing": why} when the control plane is not built, or {"error": why}
  {"op": "namespace"}    {"namespace": name}
  {"op": "pod", "namespace", "name", "labels", "target"}    {}
  {"op": "grant", "namespace", "user", "rules"}             {}
  {"op": "audit", "namespace"}                              {"events": [...]}

A failed request answers {"error": why}. At the end of its input it stops the control plane and
removes its files.
"""

import json
import os
import sys


def reply(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def built():
    """Whether ensure.sh has built the API server, in the cache it would use."""
    cache = os.environ.get("VELCTL_PEERS_CACHE")
    caches = [cache] if cache else ["/var/cache/velctl-peers", "/tmp/velctl-peers"]
    return any(os.access(os.path.join(c, "bin", "kube-apiserver"), os.X_OK) for c in caches)


def main():
    peers = sys.argv[1]
    sys.path.insert(0, peers)
    import cluster

    if not built():
        reply({"missing": "the real kube-apiserver is not built: run %s/ensure.sh" % peers})
        return 0
    try:
        c = cluster.KubeCluster(cluster.ensure()).start(extra_args=sys.argv[2:])
    except Exception as e:  # the test shows it as it is
        reply({"error": "%s: %s" % (type(e).__name__, e)})
        return 1
    try:
        reply({"server": c.server, "ca": c.ca, "tokens": c.tokens, "kubectl": c.paths["KUBECTL"]})
        for line in sys.stdin:
            req = json.loads(line)
            op = req.get("op")
            try:
                if op == "namespace":
                    reply({"namespace": c.create_namespace()})
                elif op == "pod":
                    c.create_pod(req["namespace"], req["name"], req["labels"], target=req.get("target"))
                    reply({})
                elif op == "grant":
                    c.grant(req["namespace"], req["user"], req["rules"])
                    reply({})
                elif op == "audit":
                    reply({"events": c.audit(req.get("namespace"))})
                else:
                    reply({"error": "unknown op %r" % op})
            except Exception as e:
                reply({"error": "%s: %s" % (type(e).__name__, e)})
    finally:
        c.stop()
        c.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
