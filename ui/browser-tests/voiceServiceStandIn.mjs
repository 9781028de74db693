// A loopback stand-in of the voice service's signalling, for browser tests
// of the real LiveKit client: a WebSocket at <url>/rtc/v1 speaking the
// service's protobuf messages, taken from the client's own protocol package.
// It admits the tokens that `admit` names, answers the join with the room and
// its participants, hands the client's SDP offers and ICE candidates to
// `peer` (the service's media end: a peer connection the test keeps in a page
// of its own) and passes the peer's candidates back, accepts published
// tracks, and records what each client asked. The test adds and removes
// participants as the service would announce them.
//
//   const voice = await startVoiceService({
//     admit: (token) => (token === "t1" ? { room: "r1", identity: "u1", name: "Ann" } : null),
//     peer: { open(id, onCandidate), answer(id, offerSdp), addCandidate(id, init), close(id) },
//     participants: [{ identity: "u2", name: "Bo" }],   // already in the room
//   });
//   voice.url                                   // "ws://127.0.0.1:<port>"
//   voice.sessions[0].requests                  // ["trickle", "addTrack", "offer", "leave", ...]
//   voice.participantJoined({ identity: "u3", name: "Cy" });
//   voice.participantLeft("u2");
//   voice.closeRoom();                           // the service ends the room for everyone
//   await voice.stop();
import { createServer } from "node:http";
import { gunzipSync } from "node:zlib";
import {
  DisconnectReason,
  JoinRequest,
  JoinResponse,
  LeaveRequest,
  LeaveRequest_Action,
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantPermission,
  ParticipantUpdate,
  Pong,
  Room,
  ServerInfo,
  SessionDescription,
  SignalRequest,
  SignalResponse,
  SignalTarget,
  TrackInfo,
  TrackPublishedResponse,
  TrickleRequest,
  WrappedJoinRequest,
  WrappedJoinRequest_Compression,
} from "@livekit/protocol";
import { WebSocketServer } from "ws";

// The protocol this client speaks: 18 has the single peer connection's data channels negotiated.
const SERVER_INFO = { version: "1.9.0", protocol: 18 };

const participant = ({ identity, name = "" }, n, state = ParticipantInfo_State.ACTIVE) =>
  new ParticipantInfo({
    sid: `PA_${identity}`,
    identity,
    name,
    state,
    joinedAt: BigInt(Math.floor(Date.now() / 1000)),
    joinedAtMs: BigInt(Date.now()),
    version: n,
    permission: new ParticipantPermission({ canSubscribe: true, canPublish: true, canPublishData: true }),
  });

function joinRequestOf(url) {
  const param = url.searchParams.get("join_request");
  if (!param) return null;
  const wrapped = WrappedJoinRequest.fromBinary(Buffer.from(param.replace(/-/g, "+").replace(/_/g, "/"), "base64"));
  const bytes = wrapped.compression === WrappedJoinRequest_Compression.GZIP ? gunzipSync(wrapped.joinRequest) : wrapped.joinRequest;
  return JoinRequest.fromBinary(bytes);
}

export async function startVoiceService({ admit, peer, participants = [] }) {
  const sessions = [];
  const open = new Set();
  const present = participants.map((p) => ({ ...p }));
  let version = 1;

  const server = createServer((req, res) => {
    // The client asks here why a connection failed: the token decides.
    const url = new URL(req.url, "http://127.0.0.1");
    const admitted = url.pathname.endsWith("/rtc/v1/validate") && admit(url.searchParams.get("access_token") ?? "");
    res.writeHead(admitted ? 200 : 401, { "content-type": "text/plain" }).end(admitted ? "ok" : "invalid token");
  });
  const sockets = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const who = url.pathname.endsWith("/rtc/v1") ? admit(url.searchParams.get("access_token") ?? "") : null;
    if (!who) {
      socket.end("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    sockets.handleUpgrade(req, socket, head, (ws) => void serve(ws, who, joinRequestOf(url)));
  });

  function send(session, message) {
    if (session.ws.readyState === session.ws.OPEN) session.ws.send(new SignalResponse({ message }).toBinary());
  }

  async function answer(session, offer) {
    const sdp = await peer.answer(session.id, offer.sdp);
    send(session, { case: "answer", value: new SessionDescription({ type: "answer", sdp, id: offer.id }) });
  }

  async function serve(ws, who, join) {
    const session = { id: sessions.length + 1, ws, room: who.room, identity: who.identity, requests: [], closed: false, joinRequest: join };
    sessions.push(session);
    open.add(session);
    ws.on("close", () => {
      session.closed = true;
      open.delete(session);
      peer.close(session.id);
    });
    await peer.open(session.id, (candidateInit) =>
      send(session, { case: "trickle", value: new TrickleRequest({ candidateInit, target: SignalTarget.PUBLISHER }) }),
    );
    ws.on("message", (data) => void handle(session, SignalRequest.fromBinary(new Uint8Array(data))).catch((error) => session.requests.push(`failed: ${error}`)));
    send(session, {
      case: "join",
      value: new JoinResponse({
        room: new Room({ sid: `RM_${who.room}`, name: who.room, numParticipants: present.length + 1 }),
        participant: participant(who, version++),
        otherParticipants: present.map((p) => participant(p, version++)),
        serverVersion: SERVER_INFO.version,
        serverInfo: new ServerInfo(SERVER_INFO),
        subscriberPrimary: false,
        pingTimeout: 0,
        pingInterval: 0,
      }),
    });
    if (join?.publisherOffer) await answer(session, join.publisherOffer);
  }

  async function handle(session, request) {
    const { case: kind, value } = request.message;
    session.requests.push(kind);
    switch (kind) {
      case "offer":
        await answer(session, value);
        break;
      case "trickle":
        if (value.candidateInit) await peer.addCandidate(session.id, value.candidateInit);
        break;
      case "addTrack":
        send(session, {
          case: "trackPublished",
          value: new TrackPublishedResponse({
            cid: value.cid,
            track: new TrackInfo({ sid: `TR_${session.id}_${value.cid}`, type: value.type, name: value.name, source: value.source, muted: value.muted }),
          }),
        });
        break;
      case "ping":
        send(session, { case: "pong", value: value });
        break;
      case "pingReq":
        send(session, { case: "pongResp", value: new Pong({ lastPingTimestamp: value.timestamp, timestamp: BigInt(Date.now()) }) });
        break;
      case "leave":
        session.ws.close();
        break;
      default:
        break;
    }
  }

  const announce = (info) => {
    for (const session of open) send(session, { case: "update", value: new ParticipantUpdate({ participants: [info] }) });
  };

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });

  return {
    url: `ws://127.0.0.1:${server.address().port}`,
    sessions,
    /** A participant enters the room: every connected client hears of it. */
    participantJoined(who) {
      present.push({ ...who });
      announce(participant(who, version++));
    },
    /** A participant leaves the room. */
    participantLeft(identity) {
      const at = present.findIndex((p) => p.identity === identity);
      const [who] = at >= 0 ? present.splice(at, 1) : [{ identity }];
      announce(participant(who, version++, ParticipantInfo_State.DISCONNECTED));
    },
    /** The service ends the room: every client is told to leave, for good. */
    closeRoom() {
      for (const session of open) {
        send(session, { case: "leave", value: new LeaveRequest({ canReconnect: false, reason: DisconnectReason.ROOM_DELETED, action: LeaveRequest_Action.DISCONNECT }) });
      }
    },
    async stop() {
      for (const session of open) session.ws.terminate();
      sockets.close();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
