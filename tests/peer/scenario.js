// The official JavaScript client plays one scenario against the development server:
// connect, login, join a room (leaving the one joined before), user counts, zone and room
// extension requests, a public message, user and room variables, player to spectator and back,
// leaving the last joined room, a closed socket, logout. Exits 0 when every step was answered as the
// client expects; prints the failing step otherwise.
//   node scenario.js <host> <websocket port>
"use strict";

global.WebSocket = require("ws");
const SFS2X = require("sfs2x-api");

const [host, port] = [process.argv[2] || "127.0.0.1", Number(process.argv[3])];
const timeout = setTimeout(() => fail(`timed out at step "${step}"`), 15000);
let step = "connect";

function fail(why) {
  console.error(`FAIL [${step}]: ${why}`);
  process.exit(1);
}
function expect(cond, why) {
  if (!cond) fail(why);
}

function client(name) {
  const sfs = new SFS2X.SmartFox({ host, port, zone: "casino", useSSL: false, debug: false });
  sfs.logger.level = SFS2X.LogLevel.WARN;
  return sfs;
}

// A new client, connected and logged in as `name`.
async function connectAndLogin(name) {
  const E = SFS2X.SFSEvent;
  const sfs = client(name);
  const conn = next(sfs, E.CONNECTION);
  sfs.connect();
  expect((await conn).success, `${name} could not connect`);
  const login = next(sfs, E.LOGIN);
  sfs.send(new SFS2X.LoginRequest(name, "", null, "casino"));
  expect((await login).user.name === name, `${name} did not log in`);
  return sfs;
}

// Resolves with the next event of `type` on `sfs` for which `pred` holds.
function nextWhere(sfs, type, pred) {
  return new Promise((resolve) => {
    const fn = (evt) => {
      if (!pred(evt)) return;
      sfs.removeEventListener(type, fn);
      resolve(evt);
    };
    sfs.addEventListener(type, fn);
  });
}

// Resolves with the next event of `type` on `sfs`.
function next(sfs, type) {
  return new Promise((resolve) => {
    const fn = (evt) => {
      sfs.removeEventListener(type, fn);
      resolve(evt);
    };
    sfs.addEventListener(type, fn);
  });
}

function bytes(text) {
  return new Uint8Array(Buffer.from(text, "utf8"));
}

async function main() {
  const E = SFS2X.SFSEvent;
  const alice = client("alice");
  const bob = client("bob");
  for (const sfs of [alice, bob]) {
    sfs.addEventListener(E.LOGIN_ERROR, (e) => fail(`login error: ${e.errorMessage}`));
    sfs.addEventListener(E.ROOM_JOIN_ERROR, (e) => fail(`join error: ${e.errorMessage}`));
    sfs.addEventListener(E.CONNECTION_LOST, (e) => step !== "disconnect" && fail(`connection lost: ${e.reason}`));
  }

  step = "connect";
  let conn = next(alice, E.CONNECTION);
  alice.connect();
  expect((await conn).success, "alice could not connect");
  conn = next(bob, E.CONNECTION);
  bob.connect();
  expect((await conn).success, "bob could not connect");

  step = "login";
  const params = new SFS2X.SFSObject();
  params.putUtfString("device", "node");
  let login = next(alice, E.LOGIN);
  alice.send(new SFS2X.LoginRequest("jsalice", "", params, "casino"));
  const le = await login;
  expect(le.user.name === "jsalice", `login user is ${le.user.name}`);
  expect(le.zone === "casino", `login zone is ${le.zone}`);
  expect(le.data.getUtfString("welcome") === "Welcome, jsalice", "login data lacks the welcome text");
  login = next(bob, E.LOGIN);
  bob.send(new SFS2X.LoginRequest("jsbob", "", null, "casino"));
  await login;
  expect(alice.roomManager.getRoomList().length === 2, "room list after login");

  step = "join lobby";
  let join = next(alice, E.ROOM_JOIN);
  alice.send(new SFS2X.JoinRoomRequest("Lobby"));
  expect((await join).room.name === "Lobby", "alice joined the lobby");

  step = "join room (leaving the last joined one)";
  join = next(alice, E.ROOM_JOIN);
  const leftLobby = next(alice, E.USER_EXIT_ROOM);
  const counted = nextWhere(bob, E.USER_COUNT_CHANGE, (e) => e.room.name === "SlotRoom1");
  alice.send(new SFS2X.JoinRoomRequest("SlotRoom1"));
  const room = (await join).room;
  const left = await leftLobby;
  expect(left.user.name === "jsalice" && left.room.name === "Lobby", "alice left the lobby");
  const joinedNames = alice.roomManager.getJoinedRooms().map((r) => r.name);
  expect(joinedNames.length === 1 && joinedNames[0] === "SlotRoom1", `alice is in ${joinedNames}`);
  const uc = await counted;
  expect(uc.uCount === 1 && uc.sCount === 0, `bob saw ${uc.uCount} players, ${uc.sCount} spectators`);
  expect(bob.roomManager.getRoomByName("SlotRoom1").userCount === 1, "bob's room list counts alice");
  expect(room.name === "SlotRoom1" && room.groupId === "slots" && room.isGame, "room fields");
  expect(room.getVariable("jackpot").value === 125000.5, "room variable jackpot");
  expect(room.getVariable("reels").value === 5, "room variable reels");
  expect(room.getVariable("open").value === true, "room variable open");
  expect(room.getVariable("theme").value === "fruit", "room variable theme");
  expect(alice.mySelf.getPlayerId(room) === 1, `alice player id ${alice.mySelf.getPlayerId(room)}`);
  const entered = next(alice, E.USER_ENTER_ROOM);
  const spectated = nextWhere(alice, E.USER_COUNT_CHANGE, (e) => e.room.name === "SlotRoom1");
  join = next(bob, E.ROOM_JOIN);
  bob.send(new SFS2X.JoinRoomRequest("SlotRoom1", null, null, true));
  const bobRoom = (await join).room;
  expect((await entered).user.name === "jsbob", "alice did not see bob enter");
  expect(bob.mySelf.isSpectatorInRoom(bobRoom), "bob joined as a spectator");
  const sc = await spectated;
  expect(sc.uCount === 1 && sc.sCount === 1, `alice saw ${sc.uCount} players, ${sc.sCount} spectators`);

  step = "zone extension";
  const out = new SFS2X.SFSObject();
  out.putByteArray("m", bytes("payload"));
  out.putInt("i", 41);
  let ext = next(alice, E.EXTENSION_RESPONSE);
  alice.send(new SFS2X.ExtensionRequest("echo", out));
  let er = await ext;
  expect(er.cmd === "echo", `response cmd ${er.cmd}`);
  expect(Buffer.from(er.params.getByteArray("m")).toString() === "payload", "echo bytes");
  expect(er.params.getInt("i") === 41, "echo int");

  step = "room extension";
  ext = next(alice, E.EXTENSION_RESPONSE);
  alice.send(new SFS2X.ExtensionRequest("spin", out, room));
  er = await ext;
  expect(er.cmd === "spin" && er.room && er.room.id === room.id, "room extension response names the room");

  step = "large extension (compressed both ways)";
  const big = new SFS2X.SFSObject();
  const blob = new Uint8Array(6000).map((_, i) => (i * 7) % 251);
  big.putByteArray("m", blob);
  ext = next(alice, E.EXTENSION_RESPONSE);
  alice.send(new SFS2X.ExtensionRequest("echo", big));
  er = await ext;
  expect(Buffer.compare(Buffer.from(er.params.getByteArray("m")), Buffer.from(blob)) === 0, "large echo bytes");

  step = "public message";
  const extra = new SFS2X.SFSObject();
  extra.putInt("emoji", 3);
  const heardByBob = next(bob, E.PUBLIC_MESSAGE);
  const heardByAlice = next(alice, E.PUBLIC_MESSAGE);
  alice.send(new SFS2X.PublicMessageRequest("hello table", extra));
  for (const pm of [await heardByAlice, await heardByBob]) {
    expect(pm.message === "hello table", `message text ${pm.message}`);
    expect(pm.sender.name === "jsalice", "message sender");
    expect(pm.data.getInt("emoji") === 3, "message parameters");
  }

  step = "user variables";
  const uvBob = next(bob, E.USER_VARIABLES_UPDATE);
  const uvAlice = next(alice, E.USER_VARIABLES_UPDATE);
  alice.send(new SFS2X.SetUserVariablesRequest([new SFS2X.SFSUserVariable("cp", 5.5), new SFS2X.SFSUserVariable("n", "Alice")]));
  for (const uv of [await uvAlice, await uvBob]) {
    expect(uv.user.name === "jsalice", "user of the update");
    expect(uv.changedVars.includes("cp") && uv.changedVars.includes("n"), `changed ${uv.changedVars}`);
    expect(uv.user.getVariable("cp").value === 5.5, "cp value");
  }

  step = "room variables";
  const rvBob = next(bob, E.ROOM_VARIABLES_UPDATE);
  alice.send(new SFS2X.SetRoomVariablesRequest([new SFS2X.SFSRoomVariable("round", 7)], room));
  const rv = await rvBob;
  expect(rv.changedVars.includes("round") && rv.room.getVariable("round").value === 7, "round value");

  step = "spectator to player";
  let sw = next(bob, E.SPECTATOR_TO_PLAYER);
  const seen = next(alice, E.SPECTATOR_TO_PLAYER);
  bob.send(new SFS2X.SpectatorToPlayerRequest(bobRoom));
  const sp = await sw;
  expect(sp.user.name === "jsbob" && sp.playerId === 2, `bob player id ${sp.playerId}`);
  expect((await seen).user.name === "jsbob", "alice saw bob sit down");
  expect(bob.mySelf.isPlayerInRoom(bobRoom), "bob is a player now");

  step = "player to spectator";
  sw = next(bob, E.PLAYER_TO_SPECTATOR);
  bob.send(new SFS2X.PlayerToSpectatorRequest(bobRoom));
  expect((await sw).user.name === "jsbob", "bob stood up");
  expect(bob.mySelf.isSpectatorInRoom(bobRoom), "bob is a spectator again");

  step = "leave the last joined room";
  const exited = next(alice, E.USER_EXIT_ROOM);
  bob.send(new SFS2X.LeaveRoomRequest());
  expect((await exited).user.name === "jsbob", "alice saw bob leave");

  step = "socket closed";
  const carol = await connectAndLogin("jscarol");
  const carolIn = next(alice, E.USER_ENTER_ROOM);
  join = next(carol, E.ROOM_JOIN);
  carol.send(new SFS2X.JoinRoomRequest("SlotRoom1", null, null, true));
  await join;
  expect((await carolIn).user.name === "jscarol", "alice saw carol enter");
  const carolGone = next(alice, E.USER_EXIT_ROOM);
  carol.disconnect();
  expect((await carolGone).user.name === "jscarol", "carol stayed in the room after her socket closed");
  const again = await connectAndLogin("jscarol");  // fails if carol's name stayed taken
  again.disconnect();

  step = "logout";
  const lo = next(alice, E.LOGOUT);
  alice.send(new SFS2X.LogoutRequest());
  expect((await lo).zone === "casino", "logout zone");

  step = "disconnect";
  alice.disconnect();
  bob.disconnect();
  clearTimeout(timeout);
  console.log("PASS: the official client completed the scenario");
  setTimeout(() => process.exit(0), 50);
}

// The client's own faults surface here; keep them short (its bundle is one minified line).
const brief = (e) => String(e && e.stack ? e.stack : e).slice(0, 2000);
process.on("uncaughtException", (e) => fail(`uncaught: ${brief(e)}`));
main().catch((e) => fail(brief(e)));
