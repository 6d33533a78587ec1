// A vCenter simulator for the tests and benchmarks: govmomi's VPX model on a loopback port,
// with guest facts filled in so that every virtual machine has what a conversion to a server
// record reads, and a few misbehaviours a real vCenter shows (paging of large answers, faults,
// lapsed sessions) or a broken endpoint shows (HTML, 404, garbage, answers cut short).
//
// It prints one line "URL <address of the SDK>" on standard output once it listens, then
// serves until it is killed.
package main

import (
	"bytes"
	"crypto/tls"
	"flag"
	"fmt"
	"io"
	"log"
	"net/http"
	"net/url"
	"os"
	"regexp"
	"strconv"
	"strings"
	"sync"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

var (
	listen      = flag.String("listen", "127.0.0.1:0", "listen address")
	certFile    = flag.String("cert", "", "TLS certificate (PEM); empty with -key empty: plain HTTP")
	keyFile     = flag.String("key", "", "TLS private key (PEM)")
	machines    = flag.Int("vm", 2, "virtual machines per resource pool (two pools)")
	username    = flag.String("username", "", "the one accepted user name (empty: any non-empty)")
	password    = flag.String("password", "", "the one accepted password")
	pageSize    = flag.Int("page", 0, "objects per RetrievePropertiesEx page (0: one answer)")
	faultPage   = flag.Bool("fault-continue", false, "answer ContinueRetrievePropertiesEx with a fault")
	repeatToken = flag.Bool("repeat-token", false, "answer ContinueRetrievePropertiesEx with the page asked for and its own token, for ever")
	expireAfter = flag.Int("expire-after", 0, "a session lapses after this many requests (0: never)")
	lapseFault  = flag.Bool("lapse-fault", false, "a lapsed session is answered with a NotAuthenticated fault")
	mode        = flag.String("mode", "", "broken endpoint: html, 404, garbage, truncate or redirect-login (Login answered with 307 to /sdk?redirected=1, which works)")
	orphan      = flag.Bool("orphan", false, "the first VM names a host that does not exist")
	bare        = flag.Bool("bare", false, "the last VM has no guest facts, extra config or storage summary")
)

// fillGuests gives each VM host name, guest OS, addresses, detailed data, memory and storage
// figures that differ from VM to VM, so a conversion can be checked field by field.
func fillGuests() {
	vms := simulator.Map.All("VirtualMachine")
	for i, ref := range vms {
		vm := simulator.Map.Get(ref.Reference()).(*simulator.VirtualMachine)
		n := i + 1
		if *bare && i == len(vms)-1 {
			vm.Guest = nil
			vm.Config.ExtraConfig = nil
			vm.Summary.Storage = nil
			continue
		}
		vm.Guest.HostName = fmt.Sprintf("vm%d.lab.example", n)
		vm.Guest.GuestFullName = "Debian GNU/Linux 12 (64-bit)"
		vm.Guest.Net = []types.GuestNicInfo{
			{Network: "VM Network", IpAddress: []string{fmt.Sprintf("10.0.%d.%d", n/250, n%250+1), fmt.Sprintf("fe80::%x", n)}},
			{Network: "Backup", IpAddress: []string{fmt.Sprintf("192.168.%d.%d", n/250, n%250+1)}},
		}
		detail := fmt.Sprintf("prettyName='Debian GNU/Linux 12 (bookworm)' build=%d", n)
		vm.Config.ExtraConfig = append(vm.Config.ExtraConfig,
			&types.OptionValue{Key: "guestinfo.other", Value: "x"},
			&types.OptionValue{Key: "guestInfo.detailed.data", Value: detail},
			&types.OptionValue{Key: "guestOS.detailed.data", Value: "second"})
		vm.Summary.Config.MemorySizeMB = 4096
		vm.Summary.Config.NumCpu = int32(1 + n%4)
		vm.Summary.QuickStats.GuestMemoryUsage = 1536
		vm.Summary.Storage = &types.VirtualMachineStorageSummary{
			Committed:   2147483648,
			Uncommitted: 1073741824 * int64(n),
			Unshared:    0,
		}
	}
	if *orphan && len(vms) > 0 {
		vm := simulator.Map.Get(vms[0].Reference()).(*simulator.VirtualMachine)
		missing := types.ManagedObjectReference{Type: "HostSystem", Value: "host-missing"}
		vm.Runtime.Host = &missing
		vm.Summary.Runtime.Host = &missing
	}
	for i, ref := range simulator.Map.All("HostSystem") {
		host := simulator.Map.Get(ref.Reference()).(*simulator.HostSystem)
		host.Summary.Hardware.CpuModel = fmt.Sprintf("  Intel(R) Xeon(R) Gold 62%02d CPU @ 2.10GHz \t", i)
	}
}

var objectsPattern = regexp.MustCompile(`(?s)<objects>.*?</objects>`)
var returnvalPattern = regexp.MustCompile(`(?s)<returnval>.*</returnval>`)

type recorder struct {
	header http.Header
	status int
	body   bytes.Buffer
}

func (r *recorder) Header() http.Header         { return r.header }
func (r *recorder) Write(b []byte) (int, error) { return r.body.Write(b) }
func (r *recorder) WriteHeader(status int)      { r.status = status }

// wrapper adds the misbehaviours around the simulator's own handler.
type wrapper struct {
	next    http.Handler
	mu      sync.Mutex
	pages   map[string][]string // token -> remaining <objects> elements
	tokens  int
	uses    map[string]int
	expired map[string]bool
}

const faultBody = `<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>The session is not authenticated to page further.</faultstring><detail><NotAuthenticatedFault xmlns="urn:vim25" xsi:type="NotAuthenticated"><object type="PropertyCollector">propertyCollector</object><privilegeId>System.View</privilegeId></NotAuthenticatedFault></detail></soapenv:Fault></soapenv:Body></soapenv:Envelope>`

func (w *wrapper) ServeHTTP(rw http.ResponseWriter, req *http.Request) {
	switch *mode {
	case "html":
		rw.Header().Set("Content-Type", "text/html")
		io.WriteString(rw, "<!DOCTYPE html><html><head><title>VMware vSphere</title></head><body><p>Welcome</p></body></html>")
		return
	case "404":
		http.NotFound(rw, req)
		return
	case "garbage":
		rw.Header().Set("Content-Type", "text/xml")
		io.WriteString(rw, "this is { not xml at all")
		return
	}
	body, _ := io.ReadAll(req.Body)
	req.Body = io.NopCloser(bytes.NewReader(body))
	if *mode == "redirect-login" && req.URL.Query().Get("redirected") == "" && bytes.Contains(body, []byte("<Login ")) {
		rw.Header().Set("Location", "/sdk?redirected=1")
		rw.WriteHeader(http.StatusTemporaryRedirect)
		return
	}
	if w.expire(req) && *lapseFault {
		rw.Header().Set("Content-Type", "text/xml; charset=utf-8")
		rw.WriteHeader(http.StatusInternalServerError)
		io.WriteString(rw, faultBody)
		return
	}

	if bytes.Contains(body, []byte("ContinueRetrievePropertiesEx")) {
		w.continuePaging(rw, body)
		return
	}
	rec := &recorder{header: http.Header{}, status: http.StatusOK}
	w.next.ServeHTTP(rec, req)
	out := rec.body.Bytes()
	if bytes.Contains(body, []byte("RetrievePropertiesEx")) {
		if *mode == "truncate" {
			out = out[:len(out)/2]
		} else if *pageSize > 0 {
			out = w.firstPage(out)
		}
	}
	for k, v := range rec.header {
		rw.Header()[k] = v
	}
	rw.Header().Set("Content-Length", strconv.Itoa(len(out)))
	rw.WriteHeader(rec.status)
	rw.Write(out)
}

// expire strips the session cookie of requests whose session has lapsed; true for those.
func (w *wrapper) expire(req *http.Request) bool {
	if *expireAfter <= 0 {
		return false
	}
	c, err := req.Cookie("vmware_soap_session")
	if err != nil {
		return false
	}
	w.mu.Lock()
	defer w.mu.Unlock()
	if w.expired[c.Value] {
		req.Header.Del("Cookie")
		return true
	}
	w.uses[c.Value]++
	if w.uses[c.Value] >= *expireAfter {
		w.expired[c.Value] = true
	}
	return false
}

func (w *wrapper) firstPage(out []byte) []byte {
	objects := objectsPattern.FindAll(out, -1)
	if len(objects) <= *pageSize {
		return out
	}
	w.mu.Lock()
	w.tokens++
	token := strconv.Itoa(w.tokens)
	rest := []string{}
	for _, o := range objects[*pageSize:] {
		rest = append(rest, string(o))
	}
	w.pages[token] = rest
	w.mu.Unlock()
	return w.page(out, objects[:*pageSize], token)
}

func (w *wrapper) page(template []byte, objects [][]byte, token string) []byte {
	inner := []byte("<returnval>")
	if token != "" {
		inner = append(inner, []byte("<token>"+token+"</token>")...)
	}
	for _, o := range objects {
		inner = append(inner, o...)
	}
	inner = append(inner, []byte("</returnval>")...)
	return returnvalPattern.ReplaceAllLiteral(template, inner)
}

var tokenPattern = regexp.MustCompile(`<token>([^<]*)</token>`)

func (w *wrapper) continuePaging(rw http.ResponseWriter, body []byte) {
	rw.Header().Set("Content-Type", "text/xml; charset=utf-8")
	if *faultPage {
		rw.WriteHeader(http.StatusInternalServerError)
		io.WriteString(rw, faultBody)
		return
	}
	m := tokenPattern.FindSubmatch(body)
	w.mu.Lock()
	var rest []string
	if m != nil {
		rest = w.pages[string(m[1])]
		if *repeatToken && len(rest) > 0 {
			w.mu.Unlock()
			envelope := []byte(`<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><ContinueRetrievePropertiesExResponse xmlns="urn:vim25"><returnval></returnval></ContinueRetrievePropertiesExResponse></soapenv:Body></soapenv:Envelope>`)
			rw.Write(w.page(envelope, [][]byte{[]byte(rest[0])}, string(m[1])))
			return
		}
		delete(w.pages, string(m[1]))
	}
	if len(rest) == 0 {
		w.mu.Unlock()
		rw.WriteHeader(http.StatusInternalServerError)
		io.WriteString(rw, strings.Replace(faultBody, "The session is not authenticated to page further.", "Invalid token.", 1))
		return
	}
	token := ""
	var now [][]byte
	for i, o := range rest {
		if i == *pageSize {
			w.tokens++
			token = strconv.Itoa(w.tokens)
			w.pages[token] = rest[i:]
			break
		}
		now = append(now, []byte(o))
	}
	w.mu.Unlock()
	envelope := []byte(`<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body><ContinueRetrievePropertiesExResponse xmlns="urn:vim25"><returnval></returnval></ContinueRetrievePropertiesExResponse></soapenv:Body></soapenv:Envelope>`)
	rw.Write(w.page(envelope, now, token))
}

func main() {
	flag.Parse()
	log.SetOutput(io.Discard)

	model := simulator.VPX()
	model.Machine = *machines
	defer model.Remove()
	if err := model.Create(); err != nil {
		fmt.Fprintln(os.Stderr, "create:", err)
		os.Exit(1)
	}
	fillGuests()

	model.Service.Listen = &url.URL{Host: *listen}
	if *username != "" {
		model.Service.Listen.User = url.UserPassword(*username, *password)
	}
	if *certFile != "" {
		cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
		if err != nil {
			fmt.Fprintln(os.Stderr, "certificate:", err)
			os.Exit(1)
		}
		model.Service.TLS = &tls.Config{Certificates: []tls.Certificate{cert}}
	}
	server := model.Service.NewServer()

	// The wrapper goes in front of the simulator's own handler before anything can connect.
	server.Server.Config.Handler = &wrapper{next: server.Server.Config.Handler, pages: map[string][]string{},
		uses: map[string]int{}, expired: map[string]bool{}}
	fmt.Println("URL", server.URL.String())
	select {}
}
