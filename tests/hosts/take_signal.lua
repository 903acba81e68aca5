ardour { ["type"] = "dsp", name = "QRV Take", category = "Utility", license = "GPLv3",
         author = "Quorvel Reverb tests", description = "The host tests' take: a burst of noise and a click in every second" }
-- Each second: 0.25 s of noise (two channels of their own, at most 0.3 of
-- full scale), silence, one click at 0.625 s (0.5 left, -0.25 right), silence.
-- The track runs this processor live too, so where in the pattern a bounce
-- starts is not known; the pattern is the same in every second.
function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end

local rate = 48000
local pos = 0
local seed = 12345

function dsp_init (r) rate = r end

function dsp_run (ins, outs, n_samples)
	local a = { outs[1]:array(), outs[2]:array() }
	for i = 1, n_samples do
		local l, r = 0, 0
		local t = pos % rate
		if t < rate // 4 then
			seed = (seed * 1664525 + 1013904223) % 4294967296
			l = 0.3 * (seed / 2147483648 - 1)
			seed = (seed * 1664525 + 1013904223) % 4294967296
			r = 0.3 * (seed / 2147483648 - 1)
		elseif t == rate * 5 // 8 then
			l, r = 0.5, -0.25
		end
		a[1][i] = l
		a[2][i] = r
		pos = pos + 1
	end
end
