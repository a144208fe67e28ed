/*
 * Builds one HTML page that plays a replay back on a top-down map. PageData condenses the Replay
 * into short keys and positional arrays, ScriptSafe escapes the resulting text, and ReplayPageHtml
 * places it between kHead, which ends inside an open data element, and kTail, which closes that
 * element and holds the player script. The script finds values by key name and array position, and
 * no compiler checks that the two sides agree, so any change to PageData's layout needs the
 * matching change in kTail. WriteReplayPage sends the finished page to a file.
 */
#include "game/replay/replay_page.h"

#include <cmath>

#include "game/replay/replay_report.h"
#include "platform/json.h"

namespace vekt {
namespace {

// Rounded to 1/perUnit, printed as the decimal (see replay_format.cpp).
double R(double v, double perUnit) {
  // R(12.34, 10) is round(123.4) / 10 = 12.3. NaN and infinity become 0, since JSON cannot express
  // them.
  return std::isfinite(v) ? std::round(v * perUnit) / perUnit : 0;
}

// Collects everything the script reads as D: "h" header, "map", "who", "s" samples, "ev" events
// and "report". Heights above ground are dropped from positions, because the map is seen from
// above.
Json PageData(const Replay& replay) {
  Json d = Json::object();
  // "complete" comes from the replay, not its header: when it is false the page title gets
  // "(unfinished)".
  d["h"] = {{"map", replay.header.map},       {"mode", replay.header.mode},
            {"viewer", replay.header.viewer}, {"recorded", replay.header.recorded},
            {"seed", replay.header.seed},     {"complete", replay.complete}};
  Json map = Json::object();
  // Without a terrain grid "n" is absent. The script takes that as the sign to draw no ground and
  // to start from an extent of -500 to 500 on both axes.
  if (replay.map.resolution >= 2) {
    // Only x and z are sent. The script adds the size to the corner: a corner at -500 with size
    // 1000 spans -500 to 500.
    map["at"] = {replay.map.terrainAt.x, replay.map.terrainAt.z};
    map["size"] = {replay.map.terrainSize.x, replay.map.terrainSize.z};
    map["n"] = replay.map.resolution;
    Json h = Json::array();
    // The row-by-row order must be kept, as the script finds a height at z * n + x. It paints the
    // rows upside down so that larger z lies at the top of the canvas, as it does for every other
    // position.
    for (float v : replay.map.heights) h.push_back(R(v, 10));
    map["h"] = h;
  }
  // A box becomes [x, z, size x, size z, yaw]; its top is left out because the view is flat. The
  // list is sent even when empty, since the script loops over it without a check.
  Json boxes = Json::array();
  for (const ReplayBox& b : replay.map.boxes)
    boxes.push_back({R(b.x, 10), R(b.z, 10), R(b.sizeX, 10), R(b.sizeZ, 10), R(b.yaw, 1)});
  map["boxes"] = boxes;
  d["map"] = map;
  // The order must stay that of replay.participants: the first number of a state is an index into
  // this list, and the "follow" menu uses the same index as its option value.
  Json who = Json::array();
  for (const ReplayParticipant& p : replay.participants)
    who.push_back({{"n", p.name}, {"bot", p.bot}, {"team", p.team}});
  d["who"] = who;
  Json samples = Json::array();
  for (const ReplaySample& s : replay.samples) {
    Json states = Json::array();
    // The script reads these by position: 0 participant, 1 x, 2 z, 3 yaw, 4 health, 5 alive, 6
    // gun. Putting a value in the middle would shift the later ones, so add new ones at the end.
    for (const ParticipantState& st : s.states)
      states.push_back({st.i, R(st.position.x, 10), R(st.position.z, 10), R(st.yaw, 1), R(st.health, 1),
                        st.alive ? 1 : 0, st.gun});
    // A hidden zone is sent as null, not left out, so that the plane keeps index 3 in the sample.
    // The script tests for null before drawing either.
    Json zone = s.zoneShown ? Json{R(s.zoneCentre.x, 10), R(s.zoneCentre.y, 10), R(s.zoneDiameter, 10)}
                            : Json(nullptr);
    Json plane = s.planeFlying ? Json{R(s.plane.x, 10), R(s.plane.z, 10)} : Json(nullptr);
    // The time goes first because the script's binary search compares element 0 of each sample.
    // Three decimals keep samples a tenth of a second apart distinct.
    samples.push_back({R(s.t, 1000), states, zone, plane});
  }
  d["s"] = samples;
  Json events = Json::array();
  // Keeps the recorded order, which the script depends on: its loops over events stop at the first
  // one later than the current time. Cause, gun, damage, health, wait, head and the summary lines
  // are not copied.
  for (const ReplayEvent& e : replay.events) {
    if (e.kind == "hit") continue;  // the report counts them; the page shows deaths
    Json j = {{"t", R(e.t, 1000)}, {"k", e.kind}};
    if (!e.who.empty()) j["who"] = e.who;
    if (!e.by.empty()) j["by"] = e.by;
    if (!e.weapon.empty()) j["weapon"] = e.weapon;
    if (!e.text.empty()) j["text"] = e.text;
    if (!e.text2.empty()) j["text2"] = e.text2;
    // Written as [x, z], so the script's at[1] is world z, not height.
    if (e.at) j["at"] = {R(e.at->x, 10), R(e.at->z, 10)};
    if (e.to) j["to"] = {R(e.to->x, 10), R(e.to->z, 10)};
    // Zero means unset here, as in the file. The script supplies its own fallback where it needs
    // one, such as a size of 0 for the next zone's circle.
    if (e.size != 0) j["size"] = e.size;
    if (e.rank != 0) j["rank"] = e.rank;
    if (e.of != 0) j["of"] = e.of;
    if (e.stage != 0) j["stage"] = e.stage;
    events.push_back(j);
  }
  d["ev"] = events;
  // The report arrives as JSON text and is parsed back so that it sits in the page data as an
  // object. Stored as text it would be a quoted string, and the script's R.participants would find
  // nothing.
  d["report"] = Json::parse(ReplayReportJson(BuildReplayReport(replay)), nullptr, false);
  return d;
}

// Inside a <script> block only "</" could end it; JSON has "<" only inside strings, where \u003c
// reads the same.
std::string ScriptSafe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

// The page has to stand on its own: the content policy permits inline script and style and data:
// images, and blocks everything else, so a linked script, font or web request added here would not
// load. The element ids are looked up by the script in kTail. The text must end right after the
// opening tag of the data element, because the JSON follows directly and is parsed as that
// element's whole content.
constexpr const char* kHead = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:">
<title>Vekt replay</title>
<style>
body{margin:0;background:#15181c;color:#dde;font:13px/1.35 system-ui,sans-serif;display:flex;flex-wrap:wrap}
#left{padding:8px}#right{padding:8px;flex:1;min-width:320px}
canvas{background:#0b2233;border:1px solid #333;display:block}
#bar{display:flex;gap:6px;align-items:center;margin-top:6px}
#scrub{flex:1}button,select{background:#2a2f36;color:#dde;border:1px solid #444;padding:2px 8px}
h2{font-size:14px;margin:10px 0 4px}ol,ul{margin:0;padding-left:20px}
#feed li,#place li{white-space:nowrap}table{border-collapse:collapse}td,th{padding:2px 6px;border-bottom:1px solid #333;text-align:right}
td:nth-child(2),th:nth-child(2){text-align:left}.dim{color:#889}
</style></head><body>
<div id="left"><canvas id="map" width="720" height="720"></canvas>
<div id="bar"><button id="play">Play</button><input id="scrub" type="range" min="0" max="1" step="0.1" value="0">
<span id="clock">00:00</span><select id="speed"><option>1</option><option>2</option><option selected>4</option><option>8</option><option>16</option></select>
<select id="follow"><option value="">whole map</option></select></div></div>
<div id="right"><div id="title"></div><h2>Kill feed</h2><ul id="feed"></ul><h2>Placement</h2><ol id="place"></ol>
<h2>Report</h2><table id="report"></table></div>
<script type="application/json" id="data">)HTML";

constexpr const char* kTail = R"HTML(</script>
<script>
"use strict";
const D=JSON.parse(document.getElementById("data").textContent);
const S=D.s,E=D.ev,W=D.who;
const cv=document.getElementById("map"),g=cv.getContext("2d");
const dur=Math.max(S.length?S[S.length-1][0]:0,E.length?E[E.length-1].t:0);
let now=0,playing=false,frames=0,follow=-1;
const el=id=>document.getElementById(id);
function txt(tag,s,cls){const e=document.createElement(tag);e.textContent=s;if(cls)e.className=cls;return e;}
function clock(t){t=Math.max(0,Math.floor(t));return String(Math.floor(t/60)).padStart(2,"0")+":"+String(t%60).padStart(2,"0");}
// The terrain's extent (the ground image), and the view: where the match went on (every position
// seen, every crate), with a margin; the terrain when nothing was seen.
let x0=-500,z0=-500,x1=500,z1=500;
if(D.map.n){x0=D.map.at[0];z0=D.map.at[1];x1=x0+D.map.size[0];z1=z0+D.map.size[1];}
let a=[Infinity,Infinity,-Infinity,-Infinity];const grow=(x,z)=>{a[0]=Math.min(a[0],x);a[1]=Math.min(a[1],z);a[2]=Math.max(a[2],x);a[3]=Math.max(a[3],z);};
for(const s of S)for(const p of s[1])grow(p[1],p[2]);for(const e of E)if(e.k==="crate"&&e.at)grow(e.at[0],e.at[1]);
let v0=x0,w0=z0,v1=x1,w1=z1;if(isFinite(a[0])){const m=Math.max(40,0.1*Math.max(a[2]-a[0],a[3]-a[1]));v0=a[0]-m;w0=a[1]-m;v1=a[2]+m;w1=a[3]+m;}
const span=Math.max(v1-v0,w1-w0,100);
let view={cx:(v0+v1)/2,cz:(w0+w1)/2,scale:cv.width/span};
function px(x,z){return [cv.width/2+(x-view.cx)*view.scale,cv.height/2-(z-view.cz)*view.scale];}
// The ground, drawn once: height bands with a light from the north-west.
const ground=document.createElement("canvas");
(function(){if(!D.map.n)return;const n=D.map.n,h=D.map.h;ground.width=n;ground.height=n;const c=ground.getContext("2d"),img=c.createImageData(n,n);
let lo=Infinity,hi=-Infinity;for(const v of h){lo=Math.min(lo,v);hi=Math.max(hi,v);}const r=Math.max(hi-lo,1);
for(let z=0;z<n;z++)for(let x=0;x<n;x++){const v=h[z*n+x],k=(v-lo)/r,sh=x>0&&z<n-1?(h[z*n+x]-h[(z+1)*n+x-1])*0.8:0;
const o=((n-1-z)*n+x)*4;const water=false;
img.data[o]=water?30:Math.min(255,70+k*120+sh*8);img.data[o+1]=water?70:Math.min(255,110+k*70+sh*8);img.data[o+2]=water?110:Math.min(255,50+k*40+sh*8);img.data[o+3]=255;}
c.putImageData(img,0,0);})();
function sampleAt(t){let lo=0,hi=S.length-1;if(hi<0)return -1;if(t<S[0][0])return 0;while(lo<hi){const m=(lo+hi+1)>>1;if(S[m][0]<=t)lo=m;else hi=m-1;}return lo;}
function dotsAt(t){const k=sampleAt(t);if(k<0)return [];const a=S[k],b=S[Math.min(k+1,S.length-1)];const f=b[0]>a[0]?Math.min(1,Math.max(0,(t-a[0])/(b[0]-a[0]))):0;
const nb={};for(const p of b[1])nb[p[0]]=p;return a[1].map(p=>{const q=nb[p[0]]||p;const jump=Math.hypot(q[1]-p[1],q[2]-p[2])>60;const u=jump?0:f;
return {i:p[0],name:W[p[0]]?W[p[0]].n:"?",x:p[1]+(q[1]-p[1])*u,z:p[2]+(q[2]-p[2])*u,yaw:p[3],hp:p[4],alive:!!p[5]&&(f<1||!!q[5]),gun:p[6]};});}
function zoneAt(t){const k=sampleAt(t);return k<0?null:S[k][2];}
function planeAt(t){const k=sampleAt(t);return k<0?null:S[k][3];}
function last(kind,t){let r=null;for(const e of E){if(e.t>t)break;if(e.k===kind)r=e;}return r;}
function circle(x,z,d,style,dash){const [a,b]=px(x,z);g.beginPath();g.setLineDash(dash||[]);g.strokeStyle=style;g.lineWidth=2;g.arc(a,b,Math.max(1,d/2*view.scale),0,Math.PI*2);g.stroke();g.setLineDash([]);}
function draw(){
  frames++;const dots=dotsAt(now);
  if(follow>=0){const me=dots.find(d=>d.i===follow);if(me){view.cx=me.x;view.cz=me.z;view.scale=cv.width/span*4;}}
  else view={cx:(v0+v1)/2,cz:(w0+w1)/2,scale:cv.width/span};
  g.fillStyle="#0b2233";g.fillRect(0,0,cv.width,cv.height);
  if(D.map.n){const [a,b]=px(x0,z1),[c,d]=px(x1,z0);g.imageSmoothingEnabled=true;g.drawImage(ground,a,b,c-a,d-b);}
  g.fillStyle="#8a8f99";g.strokeStyle="#555";
  for(const b of D.map.boxes){const [a,c]=px(b[0],b[1]);g.save();g.translate(a,c);g.rotate(b[4]*Math.PI/180);g.fillRect(-b[2]/2*view.scale,-b[3]/2*view.scale,b[2]*view.scale,b[3]*view.scale);g.restore();}
  const fl=last("airplane",now);if(fl&&fl.at&&fl.to){const [a,b]=px(fl.at[0],fl.at[1]),[c,d]=px(fl.to[0],fl.to[1]);g.beginPath();g.setLineDash([8,6]);g.strokeStyle="rgba(255,255,255,.45)";g.moveTo(a,b);g.lineTo(c,d);g.stroke();g.setLineDash([]);}
  const pl=planeAt(now);if(pl){const [a,b]=px(pl[0],pl[1]);g.fillStyle="#fff";g.beginPath();g.arc(a,b,6,0,Math.PI*2);g.fill();}
  for(const e of E){if(e.t>now)break;if((e.k==="crate"||e.k==="drop")&&e.at){const [a,b]=px(e.at[0],e.at[1]);g.fillStyle=e.k==="crate"?(e.text==="DeathDrop"?"#c9a":"#e9b13b"):"#5cf";g.fillRect(a-3,b-3,6,6);}}
  const z=zoneAt(now);if(z)circle(z[0],z[1],z[2],"#49f");
  const nx=last("zone",now);if(nx&&nx.at)circle(nx.at[0],nx.at[1],nx.size||0,"#fff",[6,6]);
  g.font="11px system-ui,sans-serif";
  for(const d of dots){const [a,b]=px(d.x,d.z);const bot=W[d.i]&&W[d.i].bot;
    if(!d.alive){g.strokeStyle="#e55";g.lineWidth=2;g.beginPath();g.moveTo(a-5,b-5);g.lineTo(a+5,b+5);g.moveTo(a+5,b-5);g.lineTo(a-5,b+5);g.stroke();g.fillStyle="#a77";g.fillText(d.name,a+7,b-6);continue;}
    g.fillStyle=d.i===follow?"#ff0":bot?"#f93":"#3f9";g.beginPath();g.arc(a,b,5,0,Math.PI*2);g.fill();
    const r=d.yaw*Math.PI/180;g.strokeStyle=g.fillStyle;g.lineWidth=2;g.beginPath();g.moveTo(a,b);g.lineTo(a+Math.sin(r)*12,b-Math.cos(r)*12);g.stroke();
    g.fillStyle="#fff";g.fillText(d.name,a+7,b-6);g.fillStyle="#400";g.fillRect(a+7,b-2,30,4);g.fillStyle="#4e4";g.fillRect(a+7,b-2,30*Math.max(0,Math.min(1,d.hp/100)),4);}
  el("clock").textContent=clock(now)+" / "+clock(dur);el("scrub").value=now;
  const feed=el("feed");feed.textContent="";const lines=feedAt(now);for(const l of lines.slice(-10))feed.appendChild(txt("li",l));
  const place=el("place");place.textContent="";for(const e of E){if(e.t>now)break;if(e.k==="place")place.appendChild(txt("li",(e.rank?e.rank+"/"+e.of+" ":"")+(e.who||"")));}
  const b=last("banner",now);if(b)place.appendChild(txt("li",b.text2||"","dim"));
}
function feedAt(t){const r=[];for(const e of E){if(e.t>t)break;if(e.k==="kill")r.push(clock(e.t)+"  "+(e.text||((e.by||"")+" > "+(e.who||""))));}return r;}
function report(){const t=el("report"),R=D.report;if(!R||!R.participants)return;const head=["#","name","kills","deaths","dealt","taken","headshots","alive s","distance m"];
  const tr=document.createElement("tr");for(const h of head)tr.appendChild(txt("th",h));t.appendChild(tr);
  const ps=R.participants.slice().sort((a,b)=>(a.placement||1e9)-(b.placement||1e9));
  for(const p of ps){const r=document.createElement("tr");for(const v of [p.placement||"-",p.name,p.kills,p.deaths,p.damageDealt,p.damageTaken,p.headshotKills,Math.round(p.timeAlive),Math.round(p.distance)])r.appendChild(txt("td",String(v)));t.appendChild(r);}
  const m=R.killsMatrix||{};const k=Object.keys(m);if(k.length){t.parentNode.appendChild(txt("h2","Who killed whom"));const ul=document.createElement("ul");for(const a of k)for(const b of Object.keys(m[a]))ul.appendChild(txt("li",a+" → "+b+(m[a][b]>1?" ×"+m[a][b]:"")));t.parentNode.appendChild(ul);}
  if(R.summary&&R.summary.length){t.parentNode.appendChild(txt("h2","Summary"));for(const s of R.summary)t.parentNode.appendChild(txt("div",plain(s)));}}
// The game's rich-text tags ("<b>0</b>") left out; what remains is shown as text.
function plain(s){return String(s).replace(/<[^>]*>/g,"").replace(/\s+/g," ").trim();}
function seek(t){now=Math.max(0,Math.min(dur,+t||0));draw();}
el("title").textContent=(D.h.map||"")+" "+(D.h.mode||"")+" — "+W.length+" participants — "+clock(dur)+(D.h.complete?"":" (unfinished)")+(D.h.recorded?" — "+D.h.recorded:"");
el("scrub").max=dur;el("scrub").addEventListener("input",e=>seek(e.target.value));
for(let i=0;i<W.length;i++){const o=txt("option",W[i].n);o.value=i;el("follow").appendChild(o);}
el("follow").addEventListener("change",e=>{follow=e.target.value===""?-1:+e.target.value;draw();});
el("play").addEventListener("click",()=>{playing=!playing;el("play").textContent=playing?"Pause":"Play";if(playing&&now>=dur)now=0;last_=performance.now();requestAnimationFrame(tick);});
let last_=0;function tick(ts){if(!playing)return;const dt=(ts-last_)/1000;last_=ts;now=Math.min(dur,now+dt*(+el("speed").value));draw();if(now>=dur){playing=false;el("play").textContent="Play";return;}requestAnimationFrame(tick);}
window.vektReplay={duration:dur,seek,get frames(){return frames;},state(){return {t:now,dots:dotsAt(now),zone:zoneAt(now)?zoneAt(now)[2]:null,feed:feedAt(now)};}};
report();seek(0);
// For automated checks: "#probe=t1,t2,..." writes the state at each time into <pre id="probe">.
if(location.hash.startsWith("#probe=")){const out=location.hash.slice(7).split(",").map(Number).map(t=>{seek(t);return window.vektReplay.state();});
const pre=txt("pre",JSON.stringify({frames,states:out}));pre.id="probe";document.body.appendChild(pre);}
</script></body></html>
)HTML";

}  // namespace

// Returns the complete page as one string, with the data embedded, so a long match makes a large
// page.
std::string ReplayPageHtml(const Replay& replay) {
  // Only the data goes through ScriptSafe; the same replacement on kHead or kTail would destroy
  // their tags. Bytes that are not UTF-8 are replaced while the JSON is written, so a badly
  // encoded player name does not stop the page.
  return std::string(kHead) +
         ScriptSafe(PageData(replay).dump(-1, ' ', false, Json::error_handler_t::replace)) + kTail;
}

// The page is built in memory before the file call is made. The result and any error text are
// those of that call.
bool WriteReplayPage(const Replay& replay, const std::filesystem::path& path, std::string& error) {
  return WriteTextFileAtomically(path, ReplayPageHtml(replay), error);
}

}  // namespace vekt
